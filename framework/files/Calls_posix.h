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

#include "framework/files/CallNames.h"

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
// Notes how the call just made went, for the cause of its failure.
void Noted(PosixCall call, bool failed) noexcept;

// A call through the table: failed by the hook, or made; how it went noted.
template <class Made>
auto Call(PosixCall call, Made made) {
    const decltype(made()) r = Refused(call) ? -1 : made();
    Noted(call, r < 0);
    return r;
}

template <class Call>
auto Again(Call call) {
    decltype(call()) r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

inline int openat(int dir, const char* name, int flags, mode_t mode = 0) {
    return Call(PosixCall::openat, [&] { return Again([&] { return ::openat(dir, name, flags, mode); }); });
}
inline int fstatat(int dir, const char* name, struct stat* st, int flags) {
    return Call(PosixCall::fstatat, [&] { return ::fstatat(dir, name, st, flags); });
}
inline int fstat(int fd, struct stat* st) {
    return Call(PosixCall::fstat, [&] { return ::fstat(fd, st); });
}
inline ssize_t readlinkat(int dir, const char* name, char* buf, std::size_t size) {
    return Call(PosixCall::readlinkat, [&] { return ::readlinkat(dir, name, buf, size); });
}
inline ssize_t read(int fd, void* buf, std::size_t n) {
    return Call(PosixCall::read, [&] { return Again([&] { return ::read(fd, buf, n); }); });
}
inline ssize_t pread(int fd, void* buf, std::size_t n, off_t at) {
    return Call(PosixCall::pread, [&] { return Again([&] { return ::pread(fd, buf, n, at); }); });
}
inline ssize_t write(int fd, const void* buf, std::size_t n) {
    return Call(PosixCall::write, [&] { return Again([&] { return ::write(fd, buf, n); }); });
}
inline ssize_t copy_file_range(int from, off_t* fromAt, int to, off_t* toAt, std::size_t n, unsigned flags) {
    return Call(PosixCall::copy_file_range,
                [&] { return Again([&] { return ::copy_file_range(from, fromAt, to, toAt, n, flags); }); });
}
inline int fsync(int fd) {
    return Call(PosixCall::fsync, [&] { return Again([&] { return ::fsync(fd); }); });
}
inline int syncfs(int fd) {
    return Call(PosixCall::syncfs, [&] { return ::syncfs(fd); });
}
inline int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return Call(PosixCall::renameat, [&] { return ::renameat(fromDir, from, toDir, to); });
}
inline int unlinkat(int dir, const char* name, int flags) {
    return Call(PosixCall::unlinkat, [&] { return ::unlinkat(dir, name, flags); });
}
inline int flock(int fd, int how) {
    return Call(PosixCall::flock, [&] { return Again([&] { return ::flock(fd, how); }); });
}
// F_SETLEASE, F_SETSIG and F_GETLEASE: the calls of a lease.
inline int lease(int fd, int command, int arg) {
    return Call(PosixCall::lease, [&] { return ::fcntl(fd, command, arg); });
}
inline int faccessat(int dir, const char* name, int mode, int flags) {
    return Call(PosixCall::faccessat, [&] { return ::faccessat(dir, name, mode, flags); });
}
inline int fstatvfs(int fd, struct statvfs* st) {
    return Call(PosixCall::fstatvfs, [&] { return ::fstatvfs(fd, st); });
}
inline int fchmod(int fd, mode_t mode) {
    return Call(PosixCall::fchmod, [&] { return ::fchmod(fd, mode); });
}
inline int fchown(int fd, uid_t uid, gid_t gid) {
    return Call(PosixCall::fchown, [&] { return ::fchown(fd, uid, gid); });
}
inline ssize_t flistxattr(int fd, char* list, std::size_t size) {
    return Call(PosixCall::flistxattr, [&] { return ::flistxattr(fd, list, size); });
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
    return Call(PosixCall::fgetxattr, [&] { return ::fgetxattr(fd, name, value, size); });
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    return Call(PosixCall::fsetxattr, [&] { return ::fsetxattr(fd, name, value, size, flags); });
}
inline int fremovexattr(int fd, const char* name) {
    return Call(PosixCall::fremovexattr, [&] { return ::fremovexattr(fd, name); });
}
inline int close(int fd) {
    return Call(PosixCall::close, [&] { return ::close(fd); });
}

}  // namespace sys

