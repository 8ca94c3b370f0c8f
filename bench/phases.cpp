// Times one run's phases inside a process, on kqz.dat and kqz.upd in the
// current folder (kqz.dat is put back before each run): the least of the
// runs for each phase, in ms, and, on its own, the sort keys of every
// update key (what folding costs, as the index and the match pay it). Each
// run is a child process of its own: its memory is fresh, as a real run's
// is (a second run in one process reuses what the first freed, and is
// much faster than any real run).
//
//   kqe_bench_phases RUNS THREADS     THREADS 1: one thread; 2: a second
//                                     thread whatever the file's size
// Prints one "name ms" line a phase, then "fold ms" and "total ms".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/Background.h"
#include "engine/LineFiles.h"
#include "engine/Phases.h"
#include "engine/Update.h"
#include "framework/core/Process.h"
#include "framework/keys/Keys.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kNames[] = {"read", "cut", "index", "match", "backup", "write"};
constexpr int kPhases = 6;
Clock::time_point last;
double times[kPhases];

void Mark(Phase phase) {
    const Clock::time_point now = Clock::now();
    times[static_cast<int>(phase)] = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
}

std::string Slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

// Every update key's sort key, made once.
double FoldMs() {
    TStringList lines;
    ReadLines(UpdFileName, lines);
    std::string out;
    const Clock::time_point start = Clock::now();
    for (const std::string_view line : lines) {
        std::string_view key;
        FieldCutter(line).Next(key);
        out.clear();
        AppendKeySortKey(key, out);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run in a child process; its phases' times and its total in `got`.
bool RunInChild(double* got) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        SetPhaseHook(Mark);
        for (double& t : times) t = 0;
        last = Clock::now();
        const Clock::time_point start = last;
        int status = 0;
        try {
            RunUpdate();
            if (LoadFailed) {
                std::fputs("an input could not be read\n", stderr);
                status = 1;
            }
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s\n", e.Message().c_str());
            status = 1;
        }
        double sent[kPhases + 1];
        std::copy(times, times + kPhases, sent);
        sent[kPhases] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (::write(pipeEnds[1], sent, sizeof sent) != static_cast<ssize_t>(sizeof sent)) status = 1;
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    const bool read = child > 0 && ::read(pipeEnds[0], got, sizeof(double) * (kPhases + 1)) ==
                                       static_cast<ssize_t>(sizeof(double) * (kPhases + 1));
    ::close(pipeEnds[0]);
    int status = 1;
    if (child > 0) ::waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return std::fputs("kqe_bench_phases RUNS THREADS\n", stderr), 2;
    SetUpProcess();
    const int runs = std::max(1, std::atoi(argv[1]));
    SetThreadedFrom(std::atoi(argv[2]) == 2 ? 0 : SIZE_MAX);
    const std::string dat = Slurp(DatFileName);
    std::vector<double> least(kPhases + 1, 1e300);
    for (int r = 0; r < runs; ++r) {
        Put(DatFileName, dat);
        std::remove(BackupFileName);
        double got[kPhases + 1] = {};
        if (!RunInChild(got)) return 1;
        for (int p = 0; p <= kPhases; ++p) least[p] = std::min(least[p], got[p]);
    }
    Put(DatFileName, dat);
    double fold = 1e300;
    for (int r = 0; r < runs; ++r) fold = std::min(fold, FoldMs());
    for (int p = 0; p < kPhases; ++p) std::printf("%s %.1f\n", kNames[p], least[p]);
    std::printf("fold %.1f\ntotal %.1f\n", fold, least[kPhases]);
    return 0;
}
