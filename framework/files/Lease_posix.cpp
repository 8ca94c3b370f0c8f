// The data file's read lease and the signal of its break.
#include "framework/files/Lease_posix.h"

#include <csignal>
#include <atomic>
#include <mutex>

#include "framework/core/SystemError.h"
#include "framework/files/Calls_posix.h"

namespace {

// One run holds one lease at a time: the data file's.
std::atomic<int> leasedFd{-1};
std::atomic<bool> broken{false};

// The break's signal, which by default would end the process: the lease is
// let go at once and the break noted for the check before the swap.
void OnBreak(int, siginfo_t* info, void*) {
    const int saved = errno;
    if (info && info->si_fd >= 0 && info->si_fd == leasedFd.load()) {
        broken.store(true);
        (void)::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    }
    errno = saved;
}

void CatchBreaks() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        (void)::sigaction(SIGIO, &action, nullptr);
    });
}

}  // namespace

std::unique_ptr<Lease> Lease::Take(int fd, bool& held) {
    CatchBreaks();
    held = false;
    // With its own signal number set, the break's signal names the file.
    if (sys::lease(fd, F_SETSIG, SIGIO) != 0) return nullptr;
    leasedFd.store(fd);
    broken.store(false);
    if (sys::lease(fd, F_SETLEASE, F_RDLCK) == 0) return std::unique_ptr<Lease>(new Lease(fd));
    held = MayPass(errno, false);
    leasedFd.store(-1);
    return nullptr;
}

Lease::~Lease() {
    leasedFd.store(-1);
    (void)sys::lease(fd_, F_SETLEASE, F_UNLCK);
}

bool Lease::Broken() const noexcept {
    return broken.load() || sys::lease(fd_, F_GETLEASE, 0) != F_RDLCK;
}
