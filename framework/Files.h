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
// systems a symbolic link is followed only when it is the caller's own or
// its owner owns what it points to (a chain link by link). Raises
// EFOpenError if it cannot be opened, EReadError if reading fails midway.
SharedText ReadWholeFile(const std::string& fileName);

// What a replace heeds besides the file it replaces.
struct ReplaceRules {
    // The file whose lines this one holds, as a backup: the new file takes
    // its rights (an older backup, whoever made it, only keeps what it kept
    // shut), and a link at this file's name is replaced, never written
    // through.
    std::string backupOf{};
    // A file whose content must stay as it is, such as an input: a replace
    // that would change what this name shows, through links, is refused.
    std::string untouched{};
};

// Replaces the file with the bytes content(out) puts, atomically: a
// temporary file beside it is written, flushed to disk and renamed over the
// target. The target is either wholly old or wholly new afterwards, also
// when content raises (the temporary file is removed). The new file keeps
// the old one's rights: owner and group (where the caller may set them),
// mode, access list and other kept attributes; a backup takes its source's
// (ReplaceRules). Links are followed as ReadWholeFile follows them. Raises
// EFCreateError (naming the file) when it cannot be created or replaced or
// its rights cannot be kept, EWriteError when writing or flushing fails.
void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules = {});
// The same with bytes that stand in memory already.
inline void ReplaceWholeFile(const std::string& fileName, std::string_view bytes, const ReplaceRules& rules = {}) {
    ReplaceWholeFileWith(fileName, [bytes](FileOut& out) { out.Put(bytes); }, rules);
}

// Name of the temporary file ReplaceWholeFile uses for `fileName`.
inline std::string TempFileNameFor(const std::string& fileName) { return fileName + ".kqe-tmp"; }
