// Whole-file streams (Files_posix.cpp / Files_win32.cpp).
#pragma once

#include <string>
#include <string_view>

#include "framework/TextBlock.h"

// Opens an existing file for reading, shared with readers and refusing
// writers while open, and returns its whole content, read to the end of
// the file whatever size it reports. Only a regular file is read. Raises
// EFOpenError if it cannot be opened, EReadError if reading fails midway.
SharedText ReadWholeFile(const std::string& fileName);

// Replaces the file with `bytes` atomically: a temporary file beside it is
// written, flushed to disk and renamed over the target. The target is either
// wholly old or wholly new afterwards. Raises EFCreateError (naming the file)
// when it cannot be created or replaced, EWriteError when writing or flushing
// fails.
void ReplaceWholeFile(const std::string& fileName, std::string_view bytes);

// Name of the temporary file ReplaceWholeFile uses for `fileName`.
inline std::string TempFileNameFor(const std::string& fileName) { return fileName + ".kqe-tmp"; }
