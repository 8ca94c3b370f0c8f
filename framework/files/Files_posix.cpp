// Whole-file reading and atomic replacement on POSIX systems. Each name is
// judged once (Links_posix.h); every step after works from the folder and
// file descriptors judged.
#include <optional>
#include <string>

#include "framework/core/Errors.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Copy_posix.h"
#include "framework/files/Files.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Held_posix.h"
#include "framework/files/Lease_posix.h"
#include "framework/files/Links_posix.h"
#include "framework/files/Patience.h"
#include "framework/files/Rights_posix.h"
#include "framework/files/RunFolder_posix.h"

namespace {

// Whether `base` in `dir` is still the file `st` describes.
bool Names(int dir, const std::string& base, const struct stat& st) {
    struct stat named;
    return sys::fstatat(dir, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, st);
}

// The file `fileName` leads to, open to read and judged: a regular file
// (not a FIFO, device, socket or folder, which are never opened), the one
// that was judged. Not blocking: a FIFO swapped in must not hang the open.
// A file swapped in between the judging and the open is judged again.
UniqueFd OpenToRead(const std::string& fileName, struct stat& st) {
    for (int tries = 1;; ++tries) {
        ErrorCause why;
        const auto place = Locate(fileName, true, why);
        if (!place) throw EFOpenError(fileName, why);
        if (!place->found) throw EFOpenError(fileName, SystemCause(FileOp::Open, ENOENT));
        if (!S_ISREG(place->found->st_mode)) throw EFOpenError(fileName, Refused(Refusal::NotAFile, FileOp::Open));
        UniqueFd fd(sys::openat(place->Dir(), place->base.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        const int error = errno;
        if (fd.get() >= 0 && sys::fstat(fd.get(), &st) == 0 && place->IsFound(st)) return fd;
        if (fd.get() < 0 && error != ELOOP && error != ENOENT) throw EFOpenError(fileName, SystemCause(FileOp::Open, error));
        if (tries == 3) throw EFOpenError(fileName, Refused(Refusal::Changed, FileOp::Open));
    }
}

// Whether the place still names the file as read, unchanged, and no other
// program opened it for writing since. `fd` is open on the file that stood
// there when the replace began (or -1).
bool StillAsReadAt(const Place& at, int fd, const FileAsRead& asRead) {
    struct stat held;
    if (fd < 0 || sys::fstat(fd, &held) != 0 || !Names(at.Dir(), at.base, held)) return false;
    if (const auto* read = static_cast<const HeldRead*>(asRead.hold.get()); read && read->lease && read->lease->Broken())
        return false;
    return StillAsRead(asRead, StampOf(held), [fd](std::uint64_t offset, char* buffer, std::size_t n) -> long long {
        return sys::pread(fd, buffer, n, static_cast<off_t>(offset));
    });
}

// Removes a temporary file left by a killed run: only a regular file (no
// link, folder or device) that no running writer holds locked and that we
// may remove; anything else is the create error.
void RemoveLeftover(const Place& at, const std::string& tmp, const std::string& fileName) {
    struct stat st;
    if (sys::fstatat(at.Dir(), tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw EFCreateError(fileName, SystemCause(FileOp::Create, errno));
    }
    if (!S_ISREG(st.st_mode)) throw EFCreateError(fileName, Refused(Refusal::NotAFile, FileOp::Remove));
    UniqueFd fd(sys::openat(at.Dir(), tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) throw EFCreateError(fileName, SystemCause(FileOp::Remove, errno));
    if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw EFCreateError(fileName, ErrorCause{{}, FileOp::Lock, errno, Refusal::Held});
    if (!Names(at.Dir(), tmp, st)) throw EFCreateError(fileName, Refused(Refusal::Changed, FileOp::Remove));
    if (sys::unlinkat(at.Dir(), tmp.c_str(), 0) != 0) throw EFCreateError(fileName, SystemCause(FileOp::Remove, errno));
}

// Gathers pieces and writes them a chunk at a time. The disk is asked to
// start on what is written every few chunks, so that it works while the
// rest is made and the flush at the end waits for less. That asking is only
// a hint: the flush reports any failure.
class FdOut final : public FileOut {
public:
    FdOut(int fd, const std::string& fileName) : FileOut(kIoChunk), fd_(fd), fileName_(fileName) {}
    using FileOut::Flush;

    bool PutCopyOf(const FileAsRead& source, const std::string& sourceName, std::uint64_t size) override {
        Flush();
        if (!CopyAsRead(source, sourceName, size, fd_, fileName_)) return false;
        started_ = written_ += size;
        return true;
    }

private:
    static constexpr std::size_t kStartEvery = 8 * kIoChunk;

    void Drain(std::string_view bytes) override {
        while (!bytes.empty()) {
            const std::string_view chunk = bytes.substr(0, kIoChunk);
            if (!WriteAll(fd_, chunk)) throw EWriteError(fileName_, SystemCause(FileOp::Write, errno));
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
    const std::string& fileName_;
    std::size_t written_ = 0;
    std::size_t started_ = 0;  // what the disk was asked to start on
};

// The file a replace takes the place of: locked against our readers while
// it is replaced (none where there is no file to keep), and the rights the
// new one takes.
struct OldFile {
    UniqueFd owned;
    int lock = -1;  // `owned`, or the descriptor the file was read through
    std::optional<Rights> rights;
};

// The data file's descriptor from its read, where it is the file at the
// place: one descriptor less for the replace.
int HeldFor(const ReplaceRules& rules, const struct stat& old) {
    const auto* read = rules.asRead ? static_cast<const HeldRead*>(rules.asRead->hold.get()) : nullptr;
    struct stat st;
    if (!read || read->fd.get() < 0 || sys::fstat(read->fd.get(), &st) != 0 || !SameFile(st, old)) return -1;
    return read->fd.get();
}

// The rights of the file a backup holds the lines of: as it was read, else
// as it stands now.
std::optional<Rights> BackupSourceRights(const ReplaceRules& rules, const std::string& fileName) {
    if (rules.backupSource && rules.backupSource->rights)
        return *static_cast<const Rights*>(rules.backupSource->rights.get());
    struct stat st;
    UniqueFd fd = OpenToRead(rules.backupOf, st);
    auto rights = SourceRightsOf(fd.get(), st);
    if (!rights) throw EFCreateError(fileName, SystemCause(FileOp::Rights, errno));
    return rights;
}

// A file without any write bit counts as read-only, even for root. A link
// at a backup's name is no file of ours to keep: it is replaced.
OldFile LockOld(const Place& at, const std::string& fileName, const ReplaceRules& rules) {
    const bool backup = !rules.backupOf.empty();
    std::optional<struct stat> old = at.found;
    if (backup && old && S_ISLNK(old->st_mode)) old.reset();
    OldFile kept;
    if (old) {
        if (!S_ISREG(old->st_mode)) throw EFCreateError(fileName, Refused(Refusal::NotAFile, FileOp::Create));
        if ((old->st_mode & 0222) == 0) throw EFCreateError(fileName, Refused(Refusal::ReadOnly, FileOp::Create));
        if (sys::faccessat(at.Dir(), at.base.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
            throw EFCreateError(fileName, SystemCause(FileOp::Create, errno));
        kept.lock = HeldFor(rules, *old);
        if (kept.lock < 0) {
            kept.owned =
                UniqueFd(sys::openat(at.Dir(), at.base.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
            kept.lock = kept.owned.get();
        }
        struct stat opened;
        if (kept.lock < 0) throw EFCreateError(fileName, SystemCause(FileOp::Open, errno));
        if (sys::fstat(kept.lock, &opened) != 0 || !SameFile(opened, *old))
            throw EFCreateError(fileName, Refused(Refusal::Changed, FileOp::Open));
        if (sys::flock(kept.lock, LOCK_EX | LOCK_NB) != 0)
            throw EFCreateError(fileName, ErrorCause{{}, FileOp::Lock, errno, Refusal::Held});
    }
    const std::optional<Rights> source = backup ? BackupSourceRights(rules, fileName) : std::nullopt;
    kept.rights = RightsFor(kept.lock, old ? &*old : nullptr, source ? &*source : nullptr, fileName);
    return kept;
}

// A fixed temporary name, always a new file of our own: what a killed run
// left there is removed first, never written through. Shut to others
// (`shut`) until it has its rights. Its stat in `mine`.
UniqueFd NewTempFile(const Place& at, const std::string& tmp, const std::string& fileName, bool shut,
                     struct stat& mine) {
    RemoveLeftover(at, tmp, fileName);
    UniqueFd fd(sys::openat(at.Dir(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            shut ? 0600 : 0666));
    if (fd.get() < 0) throw EFCreateError(fileName, SystemCause(FileOp::Create, errno));
    // Another run clearing its way may have removed or replaced our file
    // before we locked it; make sure the name is still ours.
    struct stat named;
    if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || sys::fstat(fd.get(), &mine) != 0 ||
        sys::fstatat(at.Dir(), tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        (void)sys::unlinkat(at.Dir(), tmp.c_str(), 0);  // made just now, by us
        throw EFCreateError(fileName, SystemCause(FileOp::Create, error));
    }
    if (!SameFile(named, mine)) throw EFCreateError(fileName, Refused(Refusal::Changed, FileOp::Create));
    return fd;
}

// The folder's flush makes the rename durable, through the folder judged
// (or the run's own hold of the current folder). A folder we may write but
// not list cannot be opened for it: then its filesystem is flushed through
// the renamed file, which needs no right on it. Closes `fd`.
void FlushRename(const Place& at, UniqueFd& fd, const std::string& fileName) {
    UniqueFd opened;
    int dir = at.folder && at.listable ? at.folder->get() : -1;
    if (!at.folder) dir = RunFolderFd();
    if (dir < 0 && !at.folder) {
        opened = UniqueFd(sys::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir = opened.get();
    }
    const bool unlisted = dir < 0;
    if (unlisted && sys::syncfs(fd.get()) != 0) throw EWriteError(fileName, SystemCause(FileOp::Flush, errno));
    if (sys::close(fd.release()) != 0) throw EWriteError(fileName, SystemCause(FileOp::Flush, errno));
    if (!unlisted && sys::fsync(dir) != 0) throw EWriteError(fileName, SystemCause(FileOp::Flush, errno));
}

}  // namespace

bool NamesOneFile(const std::string& a, const std::string& b) {
    struct stat sa;
    struct stat sb;
    return sys::fstatat(AT_FDCWD, a.c_str(), &sa, 0) == 0 && sys::fstatat(AT_FDCWD, b.c_str(), &sb, 0) == 0 &&
           SameFile(sa, sb);
}

SharedText ReadWholeFile(const std::string& fileName, FileAsRead* asRead) {
    struct stat st;
    UniqueFd fd = OpenToRead(fileName, st);
    // Shared lock: other readers welcome; a program that holds it for
    // itself (a save under way, a run of ours replacing it) is waited for.
    for (Patience patience; sys::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;) {
        const int error = errno;
        if (!patience.Again(error == EWOULDBLOCK))
            throw EFOpenError(fileName, ErrorCause{{}, FileOp::Lock, error,
                                                   error == EWOULDBLOCK ? Refusal::Held : Refusal::None});
    }
    // The data file is leased before it is read: a program that has it open
    // for writing is waited for, one that opens it later is noticed.
    auto held = std::make_shared<HeldRead>();
    if (asRead) held->lease = Lease::Take(fd.get(), fileName);

    const int from = fd.get();
    SharedText text = ReadToEnd(static_cast<std::uint64_t>(st.st_size), static_cast<std::size_t>(-1), 64 * 1024,
                                [from, &fileName](char* to, std::size_t n) -> long long {
                                    const ssize_t got = sys::read(from, to, n);
                                    if (got < 0) throw EReadError(fileName, SystemCause(FileOp::Read, errno));
                                    return got;
                                });
    // Unlock: a descriptor that close() fails to let go of, or the one kept
    // for the lease, must not lock out our own writer of the same file.
    (void)sys::flock(fd.get(), LOCK_UN);
    if (!asRead) return text;
    // The stamp from before the reading: a write while we read shows.
    NoteAsRead(*asRead, StampOf(st), text);
    auto rights = SourceRightsOf(fd.get(), st);
    if (!rights) throw EFOpenError(fileName, SystemCause(FileOp::Rights, errno));
    asRead->rights = std::make_shared<const Rights>(std::move(*rights));
    held->fd = std::move(fd);
    asRead->hold = std::move(held);
    return text;
}

void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules) {
    // A backup is a file of our own: a link at its name is replaced by it,
    // never written through.
    ErrorCause why;
    const auto at = Locate(fileName, rules.backupOf.empty(), why);
    if (!at) throw EFCreateError(fileName, why);
    if (!rules.untouched.empty() && ChangesWhatShows(*at, rules.untouched))
        throw EFCreateError(fileName, Refused(Refusal::Untouchable, FileOp::Create));
    OldFile old = LockOld(*at, fileName, rules);
    const std::string tmp = TempFileNameFor(at->base);
    struct stat mine;
    UniqueFd fd = NewTempFile(*at, tmp, fileName, old.rights.has_value(), mine);

    bool renamed = false;
    try {
        if (old.rights) GiveRights(fd.get(), mine, *old.rights, fileName);
        FdOut out(fd.get(), fileName);
        content(out);
        out.Flush();
        if (sys::fsync(fd.get()) != 0) throw EWriteError(fileName, SystemCause(FileOp::Flush, errno));
        // Another program may have written the file since it was read: its
        // change must not be swapped out. Checked as late as can be.
        CallBeforeRenameHook(fileName);
        if (rules.asRead && !StillAsReadAt(*at, old.lock, *rules.asRead)) throw EFChangedError(fileName);
        // Renamed while still locked, so no other run can touch it meanwhile.
        if (sys::renameat(at->Dir(), tmp.c_str(), at->Dir(), at->base.c_str()) != 0)
            throw EFCreateError(fileName, SystemCause(FileOp::Rename, errno));
        renamed = true;
        // The old file is gone from its name: its lock and descriptor are
        // let go before the folder is flushed, so few descriptors are enough.
        if (old.owned.get() >= 0) (void)sys::close(old.owned.release());
        FlushRename(*at, fd, fileName);
    } catch (...) {
        if (!renamed) (void)sys::unlinkat(at->Dir(), tmp.c_str(), 0);
        throw;
    }
}
