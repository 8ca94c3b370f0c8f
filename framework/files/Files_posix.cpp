// The steps of a whole-file read on POSIX systems (the sequence: Files.cpp).
// Each name is judged once (Links_posix.h); every step after works from the
// descriptor judged.
#include "framework/files/Files_posix.h"

#include <string>

#include "framework/core/Errors.h"
#include "framework/core/SystemError.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Links_posix.h"
#include "framework/files/Rights_posix.h"
#include "framework/files/Steps.h"

bool Names(int dir, const std::string& base, const struct stat& st) {
    struct stat named;
    return sys::fstatat(dir, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, st);
}

FileStamp StampOf(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

Attempt TryOpenToRead(const std::string& fileName, UniqueFd& fd, struct stat& st) {
    for (int tries = 1;; ++tries) {
        ErrorCause why;
        const auto place = Locate(fileName, true, why);
        if (!place) return Attempt::Failed(why, false);
        if (!place->found) return Attempt::Failed(SystemCause(FileOp::Open, ENOENT), false);
        if (!S_ISREG(place->found->st_mode)) return Attempt::Failed(Refused(Refusal::NotAFile, FileOp::Open), false);
        fd = UniqueFd(sys::openat(place->Dir(), place->base.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        const int error = errno;
        if (fd.get() >= 0 && sys::fstat(fd.get(), &st) == 0 && place->IsFound(st)) return {};
        if (fd.get() < 0 && error != ELOOP && error != ENOENT)
            return Attempt::Failed(CallCause(FileOp::Open, error), false);
        if (tries == 3) return Attempt::Failed(Refused(Refusal::Changed, FileOp::Open), false);
    }
}

bool FileIdOf(const std::string& name, FileId& id) {
    struct stat st;
    if (sys::fstatat(AT_FDCWD, name.c_str(), &st, 0) != 0) return false;
    id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

struct ReadSteps::Parts {
    explicit Parts(const std::string& name) : fileName(name) {}
    const std::string& fileName;
    UniqueFd fd;
    struct stat st {};
    std::unique_ptr<Lease> lease;
    FileStamp stamp;
};

ReadSteps::ReadSteps(const std::string& fileName) : p_(std::make_unique<Parts>(fileName)) {}
ReadSteps::~ReadSteps() = default;

Attempt ReadSteps::Open(bool keep) {
    if (const Attempt opened = TryOpenToRead(p_->fileName, p_->fd, p_->st); !opened.done) return opened;
    // Shared lock: other readers welcome; a program that holds it for
    // itself (a save under way, a run of ours replacing it) is waited for.
    if (sys::flock(p_->fd.get(), LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        const bool held = MayPass(error, false);
        return Attempt::Failed(CallCause(FileOp::Lock, error, held ? Refusal::Held : Refusal::None), held);
    }
    // The data file is leased before it is read: a program that has it open
    // for writing is waited for, one that opens it later is noticed.
    bool held = false;
    if (keep) p_->lease = Lease::Take(p_->fd.get(), held);
    if (held) return Attempt::Failed(CallCause(FileOp::Lock, EAGAIN, Refusal::Held), true);
    p_->stamp = StampOf(p_->st);
    return {};
}

std::uint64_t ReadSteps::ReportedSize() const { return static_cast<std::uint64_t>(p_->st.st_size); }
std::size_t ReadSteps::Most() const { return static_cast<std::size_t>(-1); }
std::size_t ReadSteps::LeastGrowth() const { return 64 * 1024; }
const FileStamp& ReadSteps::Stamp() const { return p_->stamp; }

Attempt ReadSteps::ReadSome(char* to, std::size_t n, std::size_t& got) {
    const ssize_t read = sys::read(p_->fd.get(), to, n);
    if (read < 0) return Attempt::Failed(CallCause(FileOp::Read, errno), false);
    got = static_cast<std::size_t>(read);
    return {};
}

Attempt ReadSteps::Finish(FileAsRead* asRead) {
    // Unlock: a descriptor that close() fails to let go of, or the one kept
    // for the lease, must not lock out our own writer of the same file.
    (void)sys::flock(p_->fd.get(), LOCK_UN);
    if (!asRead) return {};
    auto rights = SourceRightsOf(p_->fd.get(), p_->st);
    if (!rights) return Attempt::Failed(CallCause(FileOp::Rights, errno), false);
    asRead->rights = std::make_shared<const Rights>(std::move(*rights));
    auto held = std::make_shared<HeldFile>();
    held->fd = std::move(p_->fd);
    held->lease = std::move(p_->lease);
    asRead->hold = std::move(held);
    return {};
}

std::size_t ReadAgainAt(const FileAsRead& asRead, const std::string& fileName, std::uint64_t offset, char* to,
                        std::size_t n) {
    const int fd = HeldFd(asRead);
    if (fd < 0) throw EReadError(fileName, SystemCause(FileOp::Read, EBADF));
    const ssize_t got = sys::pread(fd, to, n, static_cast<off_t>(offset));
    if (got < 0) throw EReadError(fileName, CallCause(FileOp::Read, errno));
    return static_cast<std::size_t>(got);
}

bool KeptAsRead(const FileAsRead& asRead, const std::string& fileName) {
    const HeldFile* read = asRead.hold.get();
    if (!read) throw EReadError(fileName, SystemCause(FileOp::Read, EBADF));
    if (read->lease && read->lease->Broken()) return false;
    struct stat now;
    if (sys::fstat(read->fd.get(), &now) != 0) throw EReadError(fileName, CallCause(FileOp::Read, errno));
    return StampOf(now) == asRead.stamp;
}
