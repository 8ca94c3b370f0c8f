// The process on POSIX systems.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "framework/core/Process.h"

void SetUpProcess() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
    // A reader of standard error that has gone must not end the run after
    // kqz.dat was replaced: the exit status is the outcome's.
    (void)std::signal(SIGPIPE, SIG_IGN);
}

std::string ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n <= 0) return {};
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFileName() {
    const std::string path = ExecutablePath();
    return path.substr(path.rfind('/') + 1);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

int OutcomeExitStatus(bool succeeded) { return succeeded ? 0 : 1; }

std::string WorkingFolder() {
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size())) {
            path.resize(std::char_traits<char>::length(path.data()));
            return path;
        }
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
}
