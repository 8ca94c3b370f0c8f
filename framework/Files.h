// Whole-file streams (Files_posix.cpp / Files_win32.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/FileOut.h"
#include "framework/TextBlock.h"

// Opens an existing file for reading, shared with readers and refusing
// writers while open, and returns its whole content, read to the end of
// the file whatever size it reports. Only a regular file is read. On POSIX
// systems symbolic links are followed only where the kernel's
// protected-symlinks rule allows it, whatever the system's setting: in a
// sticky folder that others may write to, a link of neither the caller nor
// the folder's owner is not followed. Raises
// EFOpenError if it cannot be opened, EReadError if reading fails midway.
SharedText ReadWholeFile(const std::string& fileName);

// Replaces the file with the bytes content(out) puts, atomically: a
// temporary file beside it is written, flushed to disk and renamed over the
// target. The target is either wholly old or wholly new afterwards, also
// when content raises (the temporary file is removed). The new file keeps
// the old one's rights: owner and group (where the caller may set them),
// mode, access list and other kept attributes. `rightsFrom` names a file whose content
// this one holds too: a new file takes that file's rights, an existing one
// is never more open than it. Links are followed as ReadWholeFile follows
// them. Raises EFCreateError (naming the file) when it cannot be created or
// replaced or its rights cannot be kept, EWriteError when writing or
// flushing fails.
void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const std::string& rightsFrom = {});
// The same with bytes that stand in memory already.
inline void ReplaceWholeFile(const std::string& fileName, std::string_view bytes, const std::string& rightsFrom = {}) {
    ReplaceWholeFileWith(fileName, [bytes](FileOut& out) { out.Put(bytes); }, rightsFrom);
}

// Name of the temporary file ReplaceWholeFile uses for `fileName`.
inline std::string TempFileNameFor(const std::string& fileName) { return fileName + ".kqe-tmp"; }
