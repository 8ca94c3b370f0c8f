// The run's lock on POSIX systems: flock on the folder, which no other
// lock of ours touches and which goes with the process, killed or not.
#include <atomic>

#include "framework/core/SystemError.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Links_posix.h"
#include "framework/files/RunFolder_posix.h"
#include "framework/files/RunLock.h"
#include "framework/files/Steps.h"

namespace {
std::atomic<int> runFolder{-1};
}  // namespace

int RunFolderFd() {
    const int fd = runFolder.load();
    struct stat held;
    struct stat current;
    if (fd < 0 || sys::fstat(fd, &held) != 0 || sys::fstatat(AT_FDCWD, ".", &current, 0) != 0 ||
        !SameFile(held, current))
        return -1;
    return fd;
}

// The folder open and locked; the run's folder noted while it is held.
struct FolderLock {
    UniqueFd fd;
    ~FolderLock() {
        int expected = fd.get();
        runFolder.compare_exchange_strong(expected, -1);
    }
};

std::shared_ptr<FolderLock> TryLockFolderOf(const std::string& fileName, bool& busy) {
    // A folder we may write but not list cannot be opened to lock: no lock.
    const std::string folder = DirectoryOf(fileName);
    auto lock = std::make_shared<FolderLock>();
    lock->fd = UniqueFd(sys::openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock->fd.get() < 0) return nullptr;
    if (sys::flock(lock->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        busy = MayPass(errno, false);
        return nullptr;
    }
    if (folder == ".") runFolder.store(lock->fd.get());
    return lock;
}
