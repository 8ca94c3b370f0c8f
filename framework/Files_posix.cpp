// Whole-file reading and atomic replacement on POSIX systems.
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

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

// Whether `name` is still the file `st` describes.
bool Names(const std::string& name, const struct stat& st) {
    struct stat named;
    return ::lstat(name.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev;
}

// Removes a temporary file left by a killed run: only a regular file (no
// link, folder or device) that no running writer holds locked and that we
// may remove; anything else is the create error.
void RemoveLeftover(const std::string& tmp, const std::string& fileName) {
    struct stat st;
    if (::lstat(tmp.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw EFCreateError(fileName);
    }
    if (!S_ISREG(st.st_mode)) throw EFCreateError(fileName);
    UniqueFd fd(OpenNoIntr(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !Names(tmp, st) ||
        ::unlink(tmp.c_str()) != 0)
        throw EFCreateError(fileName);
}

}  // namespace

SharedText ReadWholeFile(const std::string& fileName) {
    // Not blocking: a FIFO without a writer must not hang the open.
    UniqueFd fd(OpenNoIntr(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw EFOpenError(fileName);
    // Only a regular file is a file to read: not a FIFO, device, socket or folder.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(fileName);
    // Shared lock: other readers welcome, a writer of ours is refused.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) throw EFOpenError(fileName);

    // Read to the end, whatever size it reports: some files (such as those
    // of /proc) say 0 and hold more. The reported size is the first guess.
    if (static_cast<unsigned long long>(st.st_size) >= static_cast<std::size_t>(-1)) throw EOutOfMemory();
    auto text = std::make_shared<TextBlock>(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == text->capacity()) {
            // One byte's probe first, so a file of its reported size costs no copy.
            char probe;
            ssize_t n;
            do n = ::read(fd.get(), &probe, 1);
            while (n < 0 && errno == EINTR);
            if (n < 0) throw EReadError();
            if (n == 0) break;
            const std::size_t cap = text->capacity();
            text->SetSize(got);
            text->Grow(cap + std::max<std::size_t>(cap, 64 * 1024));
            text->data()[got++] = probe;
        }
        const ssize_t n = ::read(fd.get(), text->data() + got, text->capacity() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text->SetSize(got);
    // Unlock before closing: a descriptor that close() fails to let go of
    // must not lock out our own writer of the same file.
    (void)::flock(fd.get(), LOCK_UN);
    return text;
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

    // A fixed temporary name, always a new file of our own: what a killed
    // run left there is removed first, never written through.
    const std::string tmp = TempFileNameFor(path);
    RemoveLeftover(tmp, fileName);
    const mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    UniqueFd fd(OpenNoIntr(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) throw EFCreateError(fileName);
    // Another run clearing its way may have removed or replaced our file
    // before we locked it; make sure the name is still ours.
    struct stat mine;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0 || !Names(tmp, mine))
        throw EFCreateError(fileName);

    bool renamed = false;
    try {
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
