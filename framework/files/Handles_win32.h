// Win32 file handles owned by scope, and whole writes to a file handle.
#pragma once

#include <string_view>

#include "framework/core/Errors.h"
#include "framework/core/Scoped_win32.h"

struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
    // Through the call table (Calls_win32.cpp), as every other call: a
    // table the tests replace sees these closes too.
    static void Close(Handle h) noexcept;
};
using ScopedHandle = Scoped<FileHandleTraits>;

// ReadFile and WriteFile take 32-bit counts: big transfers go in pieces.
constexpr DWORD kIoChunk = 1u << 24;

// Writes all of `bytes` with `write` (WriteFile's arguments); false if the
// handle takes no more.
template <class Write = decltype(&::WriteFile)>
inline bool WriteAll(HANDLE h, std::string_view bytes, Write write = &::WriteFile) {
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > kIoChunk ? kIoChunk : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!write(h, bytes.data(), want, &done, nullptr) || done == 0) return false;
        bytes.remove_prefix(done);
    }
    return true;
}
