// Process and memory helpers (System_posix.cpp / System_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

// Hints that a large buffer about to be filled should get large pages where
// the system has them: first touches of fresh memory dominate big runs.
void HintLargeBuffer(const void* data, std::size_t size) noexcept;

// File name of the running executable, without its folder (UTF-8).
std::string ExecutableFileName();

// Writes UTF-8 text to standard error in the user's charset, with no
// newline translation.
void WriteStdErr(const std::string& text);
