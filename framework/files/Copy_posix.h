// A file as read, copied by the system into another: its bytes never pass
// through our memory (Copy_posix.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "framework/files/Files.h"

// Appends the whole file `source` (named `sourceName`) as read to the file
// open for writing at `to` (named `fileName`), from the descriptor it was
// read through: copy_file_range, which shares the blocks where the file
// system can, else a read/write loop. False, nothing written, where the
// read kept no descriptor or `size` is not the size it read. Raises
// EWriteError naming `fileName` with the step (Read or Write) and errno
// where the copy fails, EFChangedError naming `sourceName` where the file
// is no longer as read once copied.
bool CopyAsRead(const FileAsRead& source, const std::string& sourceName, std::uint64_t size, int to,
                const std::string& fileName);
