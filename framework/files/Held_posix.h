// What a read keeps of the data file for its replace and its backup
// (Files_posix.cpp, Copy_posix.cpp).
#pragma once

#include <sys/stat.h>

#include <memory>

#include "framework/files/Files.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Lease_posix.h"

// The file open, with its lease where the system gives one.
struct HeldRead {
    UniqueFd fd;
    std::unique_ptr<Lease> lease;
};

// The descriptor a read kept open (-1 where none is kept).
inline int HeldFd(const FileAsRead& asRead) {
    const auto* read = static_cast<const HeldRead*>(asRead.hold.get());
    return read ? read->fd.get() : -1;
}

inline FileStamp StampOf(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}
