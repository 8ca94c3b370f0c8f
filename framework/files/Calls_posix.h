// Every system call that the POSIX file layer makes on files, folders and
// locks, by name, as SQLite's OS layer keeps them: a test makes any of them
// fail with any errno, or acts between two steps, without tracing the
// process. Calls interrupted by a signal are made again.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#define KQE_POSIX_CALLS(X) \
    X(openat)              \
    X(fstatat)             \
    X(fstat)               \
    X(readlinkat)          \
    X(read)                \
    X(pread)               \
    X(write)               \
    X(copy_file_range)     \
    X(fsync)               \
    X(syncfs)              \
    X(renameat)            \
    X(unlinkat)            \
    X(flock)               \
    X(lease)               \
    X(faccessat)           \
    X(fstatvfs)            \
    X(fchmod)              \
    X(fchown)              \
    X(flistxattr)          \
    X(fgetxattr)           \
    X(fsetxattr)           \
    X(fremovexattr)        \
    X(close)

enum class PosixCall {
#define KQE_ENUM(name) name,
    KQE_POSIX_CALLS(KQE_ENUM)
#undef KQE_ENUM
        count
};

const char* NameOf(PosixCall call) noexcept;
// The call of that name; count where there is none.
PosixCall CallNamed(const char* name) noexcept;

// For tests: asked before every call; a result other than 0 fails the call
// with that errno. Empty (the default): every call is made.
using PosixCallHook = std::function<int(PosixCall)>;
void SetPosixCallHook(PosixCallHook hook);

namespace sys {

// Whether the hook fails this call (errno set).
bool Refused(PosixCall call);

template <class Call>
auto Again(Call call) {
    decltype(call()) r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

inline int openat(int dir, const char* name, int flags, mode_t mode = 0) {
    return Refused(PosixCall::openat) ? -1 : Again([&] { return ::openat(dir, name, flags, mode); });
}
inline int fstatat(int dir, const char* name, struct stat* st, int flags) {
    return Refused(PosixCall::fstatat) ? -1 : ::fstatat(dir, name, st, flags);
}
inline int fstat(int fd, struct stat* st) { return Refused(PosixCall::fstat) ? -1 : ::fstat(fd, st); }
inline ssize_t readlinkat(int dir, const char* name, char* buf, std::size_t size) {
    return Refused(PosixCall::readlinkat) ? -1 : ::readlinkat(dir, name, buf, size);
}
inline ssize_t read(int fd, void* buf, std::size_t n) {
    return Refused(PosixCall::read) ? -1 : Again([&] { return ::read(fd, buf, n); });
}
inline ssize_t pread(int fd, void* buf, std::size_t n, off_t at) {
    return Refused(PosixCall::pread) ? -1 : Again([&] { return ::pread(fd, buf, n, at); });
}
inline ssize_t write(int fd, const void* buf, std::size_t n) {
    return Refused(PosixCall::write) ? -1 : Again([&] { return ::write(fd, buf, n); });
}
inline ssize_t copy_file_range(int from, off_t* fromAt, int to, off_t* toAt, std::size_t n, unsigned flags) {
    return Refused(PosixCall::copy_file_range) ? -1
                                               : Again([&] { return ::copy_file_range(from, fromAt, to, toAt, n, flags); });
}
inline int fsync(int fd) { return Refused(PosixCall::fsync) ? -1 : Again([&] { return ::fsync(fd); }); }
inline int syncfs(int fd) { return Refused(PosixCall::syncfs) ? -1 : ::syncfs(fd); }
inline int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return Refused(PosixCall::renameat) ? -1 : ::renameat(fromDir, from, toDir, to);
}
inline int unlinkat(int dir, const char* name, int flags) {
    return Refused(PosixCall::unlinkat) ? -1 : ::unlinkat(dir, name, flags);
}
inline int flock(int fd, int how) { return Refused(PosixCall::flock) ? -1 : Again([&] { return ::flock(fd, how); }); }
// F_SETLEASE, F_SETSIG and F_GETLEASE: the calls of a lease.
inline int lease(int fd, int command, int arg) {
    return Refused(PosixCall::lease) ? -1 : ::fcntl(fd, command, arg);
}
inline int faccessat(int dir, const char* name, int mode, int flags) {
    return Refused(PosixCall::faccessat) ? -1 : ::faccessat(dir, name, mode, flags);
}
inline int fstatvfs(int fd, struct statvfs* st) { return Refused(PosixCall::fstatvfs) ? -1 : ::fstatvfs(fd, st); }
inline int fchmod(int fd, mode_t mode) { return Refused(PosixCall::fchmod) ? -1 : ::fchmod(fd, mode); }
inline int fchown(int fd, uid_t uid, gid_t gid) { return Refused(PosixCall::fchown) ? -1 : ::fchown(fd, uid, gid); }
inline ssize_t flistxattr(int fd, char* list, std::size_t size) {
    return Refused(PosixCall::flistxattr) ? -1 : ::flistxattr(fd, list, size);
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    return Refused(PosixCall::fgetxattr) ? -1 : ::fgetxattr(fd, name, value, size);
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    return Refused(PosixCall::fsetxattr) ? -1 : ::fsetxattr(fd, name, value, size, flags);
}
inline int fremovexattr(int fd, const char* name) {
    return Refused(PosixCall::fremovexattr) ? -1 : ::fremovexattr(fd, name);
}
inline int close(int fd) { return Refused(PosixCall::close) ? -1 : ::close(fd); }

}  // namespace sys
