// The run's lock on POSIX systems: flock on the folder, which no other
// lock of ours touches and which goes with the process, killed or not.
#include <sys/file.h>

#include "framework/files/Handles_posix.h"
#include "framework/files/Links_posix.h"
#include "framework/files/RunLock.h"

std::shared_ptr<void> TryLockFolderOf(const std::string& fileName, bool& busy) {
    // A folder we may write but not list cannot be opened to lock: no lock.
    UniqueFd fd(OpenNoIntr(DirectoryOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return nullptr;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        return nullptr;
    }
    return std::shared_ptr<void>(new UniqueFd(fd.release()), [](void* held) { delete static_cast<UniqueFd*>(held); });
}
