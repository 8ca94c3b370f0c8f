// Times whole processes, several programs in turn, and prints for each, in
// the order given, "min median cpu maxrss": the least and the median wall
// time, the least CPU time (user + system, which other load on the machine
// disturbs less) in seconds, and the peak resident set in KiB (the largest
// over the runs, children included).
//
//   kqe_bench_time RUNS DIR PREPARE -- PROGRAM ARGS... [-- [@N] PROGRAM ARGS...]...
//
// The programs take turns, round after round, so that a slow spell of the
// machine falls on all of them alike; "@N" runs a program in the first N
// rounds only (a slow peer). Before each run the shell command PREPARE runs
// in DIR (untimed), then the program runs there with its output thrown
// away. A failing run fails all.
//
// KQE_BENCH_WARM_MIB=N (0: off): before each run, N MiB are touched and
// freed, untimed. A virtual machine that hands the memory a process frees
// back to its host (free page reporting) makes the first touch of such a
// page cost a fault in the host; how many a run meets then depends on what
// ran before it. Freed just before each run, the memory is still the
// guest's, so every program starts alike.
#include <fcntl.h>
#include <sys/mman.h>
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

// N MiB touched and freed (see the top).
void TouchAndFree(std::size_t mib) {
    if (mib == 0) return;
    const std::size_t bytes = mib << 20;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
    std::memset(p, 1, bytes);
    ::munmap(p, bytes);
}

struct Program {
    std::vector<char*> argv;  // null-terminated
    int rounds = 0;
    std::vector<double> times;
    double leastCpu = 1e300;
    long peak = 0;
};

// The programs after the first "--", each up to the next one.
std::vector<Program> Programs(int argc, char** argv, int first, int runs) {
    std::vector<Program> programs;
    for (int i = first; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            programs.emplace_back();
            programs.back().rounds = runs;
            if (i + 1 < argc && argv[i + 1][0] == '@') programs.back().rounds = std::clamp(std::atoi(argv[++i] + 1), 1, runs);
            continue;
        }
        programs.back().argv.push_back(argv[i]);
    }
    for (auto& p : programs) p.argv.push_back(nullptr);
    return programs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS DIR PREPARE -- PROGRAM ARGS... [-- [@N] PROGRAM ARGS...]...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* dir = argv[2];
    char sh[] = "sh";
    char dashC[] = "-c";
    char* prepare[] = {sh, dashC, argv[3], nullptr};
    std::vector<Program> programs = Programs(argc, argv, 4, runs);
    const char* warm = std::getenv("KQE_BENCH_WARM_MIB");
    const std::size_t warmMib = warm ? static_cast<std::size_t>(std::strtoul(warm, nullptr, 10)) : 0;
    for (const auto& p : programs) {
        if (p.argv.size() < 2) {
            std::fprintf(stderr, "an empty program after --\n");
            return 2;
        }
    }
    for (int round = 0; round < runs; ++round) {
        for (auto& p : programs) {
            if (round >= p.rounds) continue;
            double s = 0;
            double cpu = 0;
            long rss = 0;
            if (!RunOnce(dir, prepare, false, s, cpu, rss)) {
                std::fprintf(stderr, "prepare failed: %s\n", argv[3]);
                return 1;
            }
            TouchAndFree(warmMib);
            if (!RunOnce(dir, p.argv.data(), true, s, cpu, rss)) {
                std::fprintf(stderr, "run failed: %s\n", p.argv[0]);
                return 1;
            }
            p.times.push_back(s);
            p.peak = std::max(p.peak, rss);
            p.leastCpu = std::min(p.leastCpu, cpu);
        }
    }
    for (auto& p : programs) {
        std::sort(p.times.begin(), p.times.end());
        const std::size_t n = p.times.size();
        const double median = n % 2 ? p.times[n / 2] : (p.times[n / 2 - 1] + p.times[n / 2]) / 2;
        std::printf("%.4f %.4f %.4f %ld\n", p.times.front(), median, p.leastCpu, p.peak);
    }
    return 0;
}
