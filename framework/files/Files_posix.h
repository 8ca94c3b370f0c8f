// What the POSIX read and replace steps share (Files_posix.cpp,
// Replace_posix.cpp, Copy_posix.cpp): private to the file layer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "framework/files/Files.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Lease_posix.h"
#include "framework/files/Steps.h"

// Whether `base` in `dir` is still the file `st` describes.
bool Names(int dir, const std::string& base, const struct stat& st);

FileStamp StampOf(const struct stat& st);

// What a read keeps of the data file for its replace: the file open, with
// its lease where the system gives one.
struct HeldFile {
    UniqueFd fd;
    std::unique_ptr<Lease> lease;
};

// Asks the disk to start on bytes just written, so that the flush before
// the swap waits for less. Only a hint: the flush reports any failure.
inline void StartWriting(int fd, off_t from, off_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd, from, n, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)from, (void)n;
#endif
}

// The descriptor a read kept open (-1 where none is kept).
inline int HeldFd(const FileAsRead& asRead) {
    return asRead.hold ? asRead.hold->fd.get() : -1;
}

// The file `fileName` leads to, open to read and judged: a regular file
// (not a FIFO, device, socket or folder, which are never opened), the one
// that was judged. Not blocking: a FIFO swapped in must not hang the open.
// A file swapped in between the judging and the open is judged again.
// Done, or why not.
Attempt TryOpenToRead(const std::string& fileName, UniqueFd& fd, struct stat& st);
