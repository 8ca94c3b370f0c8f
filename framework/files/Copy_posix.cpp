#include "framework/files/Copy_posix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "framework/core/Errors.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Files_posix.h"

namespace {

// The kernel gives no copy between these two files (another file system,
// a kernel without the call, a file system that refuses it): the loop does.
bool NoKernelCopy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// The bytes [at, size) of `from` read and written to `to` a chunk at a time.
void CopyByLoop(int from, off_t at, std::uint64_t size, int to, const std::string& fileName) {
    const std::unique_ptr<char[]> chunk(new char[kIoChunk]);
    while (static_cast<std::uint64_t>(at) < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, size - at));
        const ssize_t got = sys::pread(from, chunk.get(), want, at);
        if (got < 0) throw EWriteError(fileName, CallCause(FileOp::Read, errno));
        if (got == 0) return;  // shorter than read: the check after the copy tells
        if (!WriteAll(to, std::string_view(chunk.get(), static_cast<std::size_t>(got))))
            throw EWriteError(fileName, CallCause(FileOp::Write, errno));
        at += got;
    }
}

}  // namespace

bool CopyAsRead(const FileAsRead& source, const std::string& sourceName, std::uint64_t size, int to,
                const std::string& fileName) {
    const int from = HeldFd(source);
    if (from < 0 || size != source.stamp.size) return false;
    // A few MiB at a time, the disk asked to start on each (a hint, as a
    // written file's): the flush before the swap then waits for less.
    constexpr std::uint64_t kPiece = 8 * kIoChunk;
    off_t at = 0;
    while (static_cast<std::uint64_t>(at) < size) {
        const off_t was = at;
        const ssize_t n =
            sys::copy_file_range(from, &at, to, nullptr, static_cast<std::size_t>(std::min(kPiece, size - at)), 0);
        if (n > 0) {
            StartWriting(to, was, n);
            continue;  // `at` moved on
        }
        if (n == 0) break;    // shorter than read
        if (!NoKernelCopy(errno)) throw EWriteError(fileName, CallCause(FileOp::Write, errno));
        CopyByLoop(from, at, size, to, fileName);
        break;
    }
    // A write to the file while it was copied must not go into the backup:
    // the stamp from before the read must still hold.
    struct stat now;
    if (sys::fstat(from, &now) != 0) throw EWriteError(fileName, CallCause(FileOp::Read, errno));
    if (!(StampOf(now) == source.stamp)) throw EFChangedError(sourceName);
    return true;
}
