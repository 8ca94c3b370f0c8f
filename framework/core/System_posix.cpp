// Process and memory helpers on POSIX systems.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/files/Handles_posix.h"
#include "framework/core/System.h"
#include "framework/keys/Text.h"

void* AllocateLarge(std::size_t size) noexcept {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // Rounding up adds almost kHuge, which would wrap round for a size near SIZE_MAX and give a
    // tiny buffer. A size of 3 MiB becomes 4 MiB.
    if (size > SIZE_MAX - kHuge) return nullptr;
    // Whole large pages: the last one is not left to small ones either.
    const std::size_t whole = (size + kHuge - 1) & ~(kHuge - 1);
    void* p = nullptr;
    // The failure is told by the return value, not by errno. The madvise below is only a request:
    // if refused, the memory is still usable.
    if (::posix_memalign(&p, kHuge, whole) != 0) return nullptr;
    (void)::madvise(p, whole, MADV_HUGEPAGE);
    return p;
}

void SetUpProcess() { (void)std::signal(SIGXFSZ, SIG_IGN); }

std::string ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n <= 0) return {};
        // readlink adds no NUL and cuts a long path without an error, so a full buffer may hold
        // only part of it. It is read again with twice the room: 256, 512 and so on.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFileName() {
    const std::string path = ExecutablePath();
    // Without a slash rfind gives npos, and npos + 1 is 0: the whole string, also when the path is
    // empty.
    return path.substr(path.rfind('/') + 1);
}

void WriteStdErr(const std::string& text) { (void)WriteAll(STDERR_FILENO, ToUserCharset(text)); }

bool WriteStdOut(const std::string& text) { return WriteAll(STDOUT_FILENO, ToUserCharset(text)); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to pass over the program's own name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

int OutcomeExitStatus(bool succeeded) { return succeeded ? 0 : 1; }
