// Times a whole process several times and prints "min median cpu maxrss":
// the least and the median wall time, the least CPU time (user + system,
// which other load on the machine disturbs less) in seconds, and the peak
// resident set in KiB (the largest over the runs, children included).
//
//   kqe_bench_time RUNS DIR PREPARE -- PROGRAM ARGS...
//
// Before each run the shell command PREPARE runs in DIR (untimed), then
// PROGRAM runs there with its output thrown away. A failing run fails all.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Runs argv in dir; returns the wall seconds and the child's peak RSS.
bool RunOnce(const char* dir, char** argv, bool quiet, double& seconds, double& cpu, long& maxRssKib) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::chdir(dir) != 0) ::_exit(127);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    maxRssKib = usage.ru_maxrss;
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS DIR PREPARE -- PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* dir = argv[2];
    char sh[] = "sh";
    char dashC[] = "-c";
    char* prepare[] = {sh, dashC, argv[3], nullptr};
    std::vector<double> times;
    long peak = 0;
    double leastCpu = 1e300;
    for (int i = 0; i < runs; ++i) {
        double s = 0;
        double cpu = 0;
        long rss = 0;
        if (!RunOnce(dir, prepare, false, s, cpu, rss)) {
            std::fprintf(stderr, "prepare failed: %s\n", argv[3]);
            return 1;
        }
        if (!RunOnce(dir, argv + 5, true, s, cpu, rss)) {
            std::fprintf(stderr, "run failed: %s\n", argv[5]);
            return 1;
        }
        times.push_back(s);
        peak = std::max(peak, rss);
        leastCpu = std::min(leastCpu, cpu);
    }
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%.4f %.4f %.4f %ld\n", times.front(), median, leastCpu, peak);
    return 0;
}
