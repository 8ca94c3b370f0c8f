// Whole-file reading and atomic replacement on POSIX systems.
#include <sys/file.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "framework/core/Errors.h"
#include "framework/files/Files.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Links_posix.h"
#include "framework/files/Rights_posix.h"

namespace {

// Whether `name` is still the file `st` describes.
bool Names(const std::string& name, const struct stat& st) {
    struct stat named;
    return ::lstat(name.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev;
}

FileStamp StampOf(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Whether `path` still names the file as read, unchanged. `fd` is open on
// the file that stood at the name when the replace began (or -1).
bool NameStillAsRead(const std::string& path, int fd, const FileAsRead& asRead) {
    struct stat held;
    if (fd < 0 || ::fstat(fd, &held) != 0 || !Names(path, held)) return false;
    return StillAsRead(asRead, StampOf(held), [fd](std::uint64_t at, char* buffer, std::size_t n) -> long long {
        ssize_t got;
        do got = ::pread(fd, buffer, n, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        return got;
    });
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

// Gathers pieces and writes them a chunk at a time. The disk is asked to
// start on what is written every few chunks, so that it works while the
// rest is made and the flush at the end waits for less. That asking is only
// a hint: the flush reports any failure.
class FdOut final : public FileOut {
public:
    explicit FdOut(int fd) : FileOut(kIoChunk), fd_(fd) {}
    using FileOut::Flush;

private:
    static constexpr std::size_t kStartEvery = 8 * kIoChunk;

    void Drain(std::string_view bytes) override {
        while (!bytes.empty()) {
            const std::string_view chunk = bytes.substr(0, kIoChunk);
            if (!WriteAll(fd_, chunk)) throw EWriteError();
            bytes.remove_prefix(chunk.size());
            written_ += chunk.size();
            if (written_ - started_ >= kStartEvery) {
#ifdef SYNC_FILE_RANGE_WRITE
                (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                        SYNC_FILE_RANGE_WRITE);
#endif
                started_ = written_;
            }
        }
    }

    int fd_;
    std::size_t written_ = 0;
    std::size_t started_ = 0;  // what the disk was asked to start on
};

// The file a replace takes the place of: locked against our readers while
// it is replaced (none where there is no file to keep), and the rights the
// new one takes.
struct OldFile {
    UniqueFd lock;
    std::optional<Rights> rights;
};

// A file without any write bit counts as read-only, even for root. A link
// at a backup's name is no file of ours to keep: it is replaced.
OldFile LockOld(const std::string& path, const std::string& fileName, const ReplaceRules& rules) {
    struct stat old;
    bool exists = ::lstat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) throw EFCreateError(fileName);
    if (!rules.backupOf.empty() && exists && S_ISLNK(old.st_mode)) exists = false;
    int oldFd = -1;
    if (exists) {
        if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
            throw EFCreateError(fileName);
        oldFd = OpenNoIntr(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (oldFd < 0) throw EFCreateError(fileName);
    }
    OldFile kept{UniqueFd(oldFd), std::nullopt};
    if (exists && ::flock(kept.lock.get(), LOCK_EX | LOCK_NB) != 0) throw EFCreateError(fileName);
    kept.rights = RightsFor(kept.lock.get(), exists ? &old : nullptr, rules.backupOf, fileName);
    return kept;
}

// A fixed temporary name, always a new file of our own: what a killed run
// left there is removed first, never written through. Shut to others
// (`shut`) until it has its rights. Its stat in `mine`.
UniqueFd NewTempFile(const std::string& tmp, const std::string& fileName, bool shut, struct stat& mine) {
    RemoveLeftover(tmp, fileName);
    UniqueFd fd(OpenNoIntr(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, shut ? 0600 : 0666));
    if (fd.get() < 0) throw EFCreateError(fileName);
    // Another run clearing its way may have removed or replaced our file
    // before we locked it; make sure the name is still ours.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &mine) != 0 || !Names(tmp, mine))
        throw EFCreateError(fileName);
    return fd;
}

// The folder's flush makes the rename durable. A folder we may write but
// not list cannot be opened for it: then its filesystem is flushed through
// the renamed file, which needs no right on it. Closes `fd`.
void FlushRename(const std::string& path, UniqueFd& fd) {
    UniqueFd dir(OpenNoIntr(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool unlisted = dir.get() < 0 && errno == EACCES;
    if (unlisted && ::syncfs(fd.get()) != 0) throw EWriteError();
    if (::close(fd.release()) != 0) throw EWriteError();
    if (!unlisted && (dir.get() < 0 || ::fsync(dir.get()) != 0)) throw EWriteError();
}

}  // namespace

bool NamesOneFile(const std::string& a, const std::string& b) {
    struct stat sa;
    struct stat sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

SharedText ReadWholeFile(const std::string& fileName, FileAsRead* asRead) {
    // Not blocking: a FIFO without a writer must not hang the open. Links
    // are followed by the rule above; one swapped in meanwhile is refused.
    const auto path = ResolveLinks(fileName);
    if (!path) throw EFOpenError(fileName);
    UniqueFd fd(OpenNoIntr(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0) throw EFOpenError(fileName);
    // Only a regular file is a file to read: not a FIFO, device, socket or folder.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(fileName);
    // Shared lock: other readers welcome, a writer of ours is refused.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) throw EFOpenError(fileName);

    const int from = fd.get();
    SharedText text = ReadToEnd(static_cast<std::uint64_t>(st.st_size), static_cast<std::size_t>(-1), 64 * 1024,
                                [from](char* to, std::size_t n) -> long long {
                                    ssize_t got;
                                    do got = ::read(from, to, n);
                                    while (got < 0 && errno == EINTR);
                                    if (got < 0) throw EReadError();
                                    return got;
                                });
    // Unlock before closing: a descriptor that close() fails to let go of
    // must not lock out our own writer of the same file.
    (void)::flock(fd.get(), LOCK_UN);
    // The stamp from before the reading: a write while we read shows.
    if (asRead) NoteAsRead(*asRead, StampOf(st), text);
    return text;
}

void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules) {
    // A backup is a file of our own: a link at its name is replaced by it,
    // never written through.
    const auto resolved = ResolveLinks(fileName, rules.backupOf.empty());
    if (!resolved || (!rules.untouched.empty() && ChangesWhatShows(*resolved, rules.untouched)))
        throw EFCreateError(fileName);
    const std::string& path = *resolved;
    OldFile old = LockOld(path, fileName, rules);
    const std::string tmp = TempFileNameFor(path);
    struct stat mine;
    UniqueFd fd = NewTempFile(tmp, fileName, old.rights.has_value(), mine);

    bool renamed = false;
    try {
        if (old.rights) GiveRights(fd.get(), mine, *old.rights, fileName);
        FdOut out(fd.get());
        content(out);
        out.Flush();
        if (::fsync(fd.get()) != 0) throw EWriteError();
        // Another program may have written the file since it was read: its
        // change must not be swapped out. Checked as late as can be.
        CallBeforeRenameHook(fileName);
        if (rules.asRead && !NameStillAsRead(path, old.lock.get(), *rules.asRead)) throw EFChangedError(fileName);
        // Renamed while still locked, so no other run can touch it meanwhile.
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw EFCreateError(fileName);
        renamed = true;
        // The old file is gone from its name: its lock and descriptor are
        // let go before the folder takes one, so few descriptors are enough.
        if (old.lock.get() >= 0) (void)::close(old.lock.release());
        FlushRename(path, fd);
    } catch (...) {
        if (!renamed) ::unlink(tmp.c_str());
        throw;
    }
}
