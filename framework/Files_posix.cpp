// Whole-file reading and atomic replacement on POSIX systems.
#include <sys/file.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "framework/Errors.h"
#include "framework/Files.h"
#include "framework/Handles_posix.h"
#include "framework/System.h"

namespace {

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links so that a linked data file keeps its link and its
// target is what gets replaced.
std::string ResolveLinks(const std::string& name) {
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t len = ::readlink(path.c_str(), target.data(), target.size());
        if (len < 0) return path;
        target.resize(static_cast<std::size_t>(len));
        path = (!target.empty() && target[0] == '/') ? target : DirectoryOf(path) + "/" + target;
    }
    return path;
}

}  // namespace

std::string ReadWholeFile(const std::string& fileName) {
    UniqueFd fd(OpenNoIntr(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(fileName);
    // Shared lock: other readers welcome, a writer of ours is refused.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) throw EFOpenError(fileName);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) throw EFOpenError(fileName);

    std::string bytes;
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    HintLargeBuffer(bytes.data(), bytes.capacity());
    std::vector<char> chunk(1 << 16);
    for (;;) {
        // Read straight into the string while its reserved room lasts.
        const std::size_t room = bytes.capacity() - bytes.size();
        if (room > 0) {
            const std::size_t old = bytes.size();
            bytes.resize(bytes.capacity());
            const ssize_t n = ::read(fd.get(), bytes.data() + old, room);
            if (n < 0) {
                bytes.resize(old);
                if (errno == EINTR) continue;
                throw EReadError();
            }
            bytes.resize(old + static_cast<std::size_t>(n));
            if (n == 0) break;
        } else {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EReadError();
            }
            if (n == 0) break;
            bytes.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
    // Unlock before closing: a descriptor that close() fails to let go of
    // must not lock out our own writer of the same file.
    (void)::flock(fd.get(), LOCK_UN);
    return bytes;
}

void ReplaceWholeFile(const std::string& fileName, std::string_view bytes) {
    const std::string path = ResolveLinks(fileName);

    struct stat old;
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) throw EFCreateError(fileName);

    // Keep the old file locked against our readers while it is replaced. A
    // file without any write bit counts as read-only, even for root.
    int oldFd = -1;
    if (exists) {
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
            throw EFCreateError(fileName);
        oldFd = OpenNoIntr(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (oldFd < 0) throw EFCreateError(fileName);
    }
    UniqueFd oldLock(oldFd);
    if (exists && ::flock(oldLock.get(), LOCK_EX | LOCK_NB) != 0) throw EFCreateError(fileName);

    // A fixed temporary name: a file left by a killed run is taken over.
    const std::string tmp = TempFileNameFor(path);
    const mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    UniqueFd fd(OpenNoIntr(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) throw EFCreateError(fileName);
    // Another run writing the same file holds its temporary file locked; make
    // sure the file we locked is still the one under that name.
    struct stat mine;
    struct stat named;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0 ||
        ::lstat(tmp.c_str(), &named) != 0 || mine.st_ino != named.st_ino || mine.st_dev != named.st_dev)
        throw EFCreateError(fileName);

    bool renamed = false;
    try {
        if (::ftruncate(fd.get(), 0) != 0) throw EFCreateError(fileName);
        if (exists) {
            if (::geteuid() == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid))
                (void)!::fchown(fd.get(), old.st_uid, old.st_gid);  // best effort
            if (::fchmod(fd.get(), old.st_mode & 07777) != 0) throw EFCreateError(fileName);
        }
        if (!WriteAll(fd.get(), bytes)) throw EWriteError();
        if (::fsync(fd.get()) != 0) throw EWriteError();
        // Renamed while still locked, so no other run can touch it meanwhile.
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw EFCreateError(fileName);
        renamed = true;
        if (::close(fd.release()) != 0) throw EWriteError();
        UniqueFd dir(OpenNoIntr(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 || ::fsync(dir.get()) != 0) throw EWriteError();
    } catch (...) {
        if (!renamed) ::unlink(tmp.c_str());
        throw;
    }
}
