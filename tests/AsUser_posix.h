// Work done as another user, as `setpriv --reuid --regid --clear-groups`
// does: what it makes is that user's own. Needs root.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs `work` in a child process as `uid` with that group alone. True when
// it ran to its end without raising.
inline bool AsUser(uid_t uid, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                work();
                code = 0;
            }
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
