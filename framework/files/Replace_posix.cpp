// The steps of an atomic replace on POSIX systems (the sequence:
// Replace.cpp). The name is judged once (Links_posix.h); every step after
// works from the folder and file descriptors judged.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <vector>
#include <optional>
#include <string>

#include "framework/core/Errors.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Copy_posix.h"
#include "framework/files/Files_posix.h"
#include "framework/files/Links_posix.h"
#include "framework/files/Rights_posix.h"
#include "framework/files/RunFolder_posix.h"
#include "framework/files/Steps.h"

namespace {

// Whether the place still names the file as read, unchanged, and no other
// program opened it for writing since. `fd` is open on the file that stood
// there when the replace began (or -1).
bool StillAsReadAt(const Place& at, int fd, const FileAsRead& asRead) {
    struct stat held;
    if (fd < 0 || sys::fstat(fd, &held) != 0 || !Names(at.Dir(), at.base, held)) return false;
    if (const HeldFile* read = asRead.hold.get(); read && read->lease && read->lease->Broken())
        return false;
    return StillAsRead(asRead, StampOf(held), [fd](std::uint64_t offset, char* buffer, std::size_t n) -> long long {
        return sys::pread(fd, buffer, n, static_cast<off_t>(offset));
    });
}

// Removes a temporary file left by a killed run: only a regular file (no
// link, folder or device) that no running writer holds locked and that we
// may remove; anything else is the create error.
Attempt RemoveLeftover(const Place& at, const std::string& tmp) {
    struct stat st;
    if (sys::fstatat(at.Dir(), tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Attempt{} : Attempt::Failed(CallCause(FileOp::Create, errno), false);
    if (!S_ISREG(st.st_mode)) return Attempt::Failed(Refused(Refusal::NotAFile, FileOp::Remove), false);
    UniqueFd fd(sys::openat(at.Dir(), tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return Attempt::Failed(CallCause(FileOp::Remove, errno), false);
    // A running writer's: refused, not waited for; the run lock waited for other runs.
    if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Attempt::Failed(CallCause(FileOp::Lock, errno, Refusal::Held), false);
    if (!Names(at.Dir(), tmp, st)) return Attempt::Failed(Refused(Refusal::Changed, FileOp::Remove), false);
    if (sys::unlinkat(at.Dir(), tmp.c_str(), 0) != 0) return Attempt::Failed(CallCause(FileOp::Remove, errno), false);
    return {};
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
            if (!WriteAll(fd_, chunk)) throw EWriteError(fileName_, CallCause(FileOp::Write, errno));
            bytes.remove_prefix(chunk.size());
            written_ += chunk.size();
            if (written_ - started_ >= kStartEvery) {
                StartWriting(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_));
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
    const HeldFile* read = rules.asRead ? rules.asRead->hold.get() : nullptr;
    struct stat st;
    if (!read || read->fd.get() < 0 || sys::fstat(read->fd.get(), &st) != 0 || !SameFile(st, old)) return -1;
    return read->fd.get();
}

// The rights of the file a backup holds the lines of: as it was read, else
// as it stands now. Its open failing is its own: the cause names it.
Attempt BackupSourceRights(const ReplaceRules& rules, std::optional<Rights>& rights) {
    if (rules.backupSource && rules.backupSource->rights) {
        rights = *rules.backupSource->rights;
        return {};
    }
    struct stat st;
    UniqueFd fd;
    if (Attempt opened = TryOpenToRead(rules.backupOf, fd, st); !opened.done) {
        opened.cause.file = rules.backupOf;
        return opened;
    }
    rights = SourceRightsOf(fd.get(), st);
    if (!rights) return Attempt::Failed(CallCause(FileOp::Rights, errno), false);
    return {};
}

// The old file, judged (LookAtOld), locked against our readers.
Attempt LockOld(const Place& at, const struct stat& old, const ReplaceRules& rules, OldFile& kept) {
    if (sys::faccessat(at.Dir(), at.base.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
        return Attempt::Failed(CallCause(FileOp::Create, errno), false);
    kept.lock = HeldFor(rules, old);
    if (kept.lock < 0) {
        kept.owned = UniqueFd(sys::openat(at.Dir(), at.base.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        kept.lock = kept.owned.get();
    }
    struct stat opened;
    if (kept.lock < 0) return Attempt::Failed(CallCause(FileOp::Open, errno), false);
    if (sys::fstat(kept.lock, &opened) != 0 || !SameFile(opened, old))
        return Attempt::Failed(Refused(Refusal::Changed, FileOp::Open), false);
    if (sys::flock(kept.lock, LOCK_EX | LOCK_NB) != 0)
        return Attempt::Failed(CallCause(FileOp::Lock, errno, Refusal::Held), false);
    return {};
}

// A fixed temporary name, always a new file of our own: what a killed run
// left there is removed first, never written through. Shut to others
// (`shut`) until it has its rights. Its stat in `mine`.
Attempt NewTempFile(const Place& at, const std::string& tmp, bool shut, UniqueFd& fd, struct stat& mine) {
    if (const Attempt removed = RemoveLeftover(at, tmp); !removed.done) return removed;
    fd = UniqueFd(sys::openat(at.Dir(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              shut ? 0600 : 0666));
    if (fd.get() < 0) return Attempt::Failed(CallCause(FileOp::Create, errno), false);
    // Another run clearing its way may have removed or replaced our file
    // before we locked it; make sure the name is still ours.
    struct stat named;
    if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || sys::fstat(fd.get(), &mine) != 0 ||
        sys::fstatat(at.Dir(), tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        const ErrorCause cause = CallCause(FileOp::Create, errno);
        (void)sys::unlinkat(at.Dir(), tmp.c_str(), 0);  // made just now, by us
        return Attempt::Failed(cause, false);
    }
    if (!SameFile(named, mine)) return Attempt::Failed(Refused(Refusal::Changed, FileOp::Create), false);
    return {};
}

// The folder's flush makes the rename durable, through the folder judged
// (or the run's own hold of the current folder). A folder we may write but
// not list cannot be opened for it: then its filesystem is flushed through
// the renamed file, which needs no right on it. Closes `fd`.
Attempt FlushRename(const Place& at, UniqueFd& fd) {
    UniqueFd opened;
    int dir = at.folder && at.listable ? at.folder->get() : -1;
    if (!at.folder) dir = RunFolderFd();
    if (dir < 0 && !at.folder) {
        opened = UniqueFd(sys::openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir = opened.get();
    }
    const bool unlisted = dir < 0;
    const auto failed = [] { return Attempt::Failed(CallCause(FileOp::Flush, errno), false); };
    if (unlisted && sys::syncfs(fd.get()) != 0) return failed();
    if (sys::close(fd.release()) != 0) return failed();
    if (!unlisted && sys::fsync(dir) != 0) return failed();
    return {};
}

}  // namespace

struct ReplaceSteps::Parts {
    Parts(const std::string& name, const ReplaceRules& r) : fileName(name), rules(r) {}
    const std::string& fileName;
    const ReplaceRules& rules;
    Place at;  // as JudgeName found it
    std::optional<struct stat> found;  // the old file, as LookAtOld found it
    OldFile old;
    std::string tmp;
    UniqueFd fd;
    struct stat mine {};
};

ReplaceSteps::ReplaceSteps(const std::string& fileName, const ReplaceRules& rules)
    : p_(std::make_unique<Parts>(fileName, rules)) {}
ReplaceSteps::~ReplaceSteps() = default;

// A backup is a file of our own: a link at its name is replaced by it,
// never written through.
Attempt ReplaceSteps::JudgeName() {
    ErrorCause why;
    auto at = Locate(p_->fileName, p_->rules.backupOf.empty(), why);
    if (!at) return Attempt::Failed(why, false);
    p_->at = std::move(*at);
    return {};
}

bool ReplaceSteps::ChangesWhatShows(const std::string& shown) const { return ::ChangesWhatShows(p_->at, shown); }

Attempt ReplaceSteps::CheckRoom(std::uint64_t bytes, std::vector<std::string>& unchecked) {
    // The temporary file is made in the folder: writing and searching there.
    const int dir = p_->at.Dir();
    if (sys::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Attempt::Failed(CallCause(FileOp::Create, errno), false);
    // Room for it beside the old file, which goes only at the swap; root
    // may use the blocks kept for it.
    UniqueFd here(dir == AT_FDCWD ? sys::openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    struct statvfs fs;
    if (sys::fstatvfs(dir == AT_FDCWD ? here.get() : dir, &fs) != 0) {
        unchecked.push_back("freier Platz für " + p_->fileName + " (Systemfehler " + std::to_string(errno) + ")");
    } else if (static_cast<std::uint64_t>(::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * fs.f_frsize < bytes) {
        return Attempt::Failed(SystemCause(FileOp::Write, ENOSPC), false);
    }
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur)
        return Attempt::Failed(SystemCause(FileOp::Write, EFBIG), false);
    return {};
}

// A file without any write bit counts as read-only, even for root. A link
// at a backup's name is no file of ours to keep: it is replaced.
ReplaceSteps::Old ReplaceSteps::LookAtOld() {
    p_->found = p_->at.found;
    if (!p_->rules.backupOf.empty() && p_->found && S_ISLNK(p_->found->st_mode)) p_->found.reset();
    if (!p_->found) return {};
    return {true, S_ISREG(p_->found->st_mode), (p_->found->st_mode & 0222) == 0};
}

Attempt ReplaceSteps::KeepOld() {
    const std::optional<struct stat>& old = p_->found;
    if (old) {
        if (const Attempt locked = LockOld(p_->at, *old, p_->rules, p_->old); !locked.done) return locked;
    }
    std::optional<Rights> source;
    if (!p_->rules.backupOf.empty()) {
        if (const Attempt got = BackupSourceRights(p_->rules, source); !got.done) return got;
    }
    return RightsFor(p_->old.lock, old ? &*old : nullptr, source ? &*source : nullptr, p_->old.rights);
}

Attempt ReplaceSteps::CreateTemp() {
    p_->tmp = TempFileNameFor(p_->at.base);
    return NewTempFile(p_->at, p_->tmp, p_->old.rights.has_value(), p_->fd, p_->mine);
}

Attempt ReplaceSteps::GiveRights() {
    return p_->old.rights ? ::GiveRights(p_->fd.get(), p_->mine, *p_->old.rights) : Attempt{};
}

Attempt ReplaceSteps::Write(const std::function<void(FileOut&)>& content) {
    FdOut out(p_->fd.get(), p_->fileName);
    content(out);
    out.Flush();
    if (sys::fsync(p_->fd.get()) != 0) return Attempt::Failed(CallCause(FileOp::Flush, errno), false);
    return {};
}

// Nothing to let go: the new file is renamed while still locked, so no
// other run can touch it meanwhile.
Attempt ReplaceSteps::Seal(FileAsRead*) { return {}; }

Attempt ReplaceSteps::StillAsRead(const FileAsRead& asRead) {
    if (StillAsReadAt(p_->at, p_->old.lock, asRead)) return {};
    return Attempt::Failed(Refused(Refusal::Changed, FileOp::Check), false);
}

Attempt ReplaceSteps::Swap() {
    if (sys::renameat(p_->at.Dir(), p_->tmp.c_str(), p_->at.Dir(), p_->at.base.c_str()) == 0) return {};
    return Attempt::Failed(CallCause(FileOp::Rename, errno), false);
}

// The old file is gone from its name: its lock and descriptor are let go
// before the folder is flushed, so few descriptors are enough.
Attempt ReplaceSteps::FlushFolder() {
    if (p_->old.owned.get() >= 0) (void)sys::close(p_->old.owned.release());
    return FlushRename(p_->at, p_->fd);
}

void ReplaceSteps::RemoveTemp() noexcept { (void)sys::unlinkat(p_->at.Dir(), p_->tmp.c_str(), 0); }
