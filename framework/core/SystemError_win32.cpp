// GetLastError values as the user meets them, and the system's texts in
// the user's language.
#include "framework/core/Utf16_win32.h"

#include <string>

#include "framework/core/SystemError.h"

namespace {
// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;
}  // namespace

CodeClass ClassOfCode(long code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
            return {Fault::Missing};
        case ERROR_ACCESS_DENIED:
            return {Fault::NoRights, Passes::AtReplace};
        case ERROR_PRIVILEGE_NOT_HELD:
            return {Fault::NoRights};
        case ERROR_DIRECTORY:
        case ERROR_BAD_DEVICE:
            return {Fault::NotAFile};
        // Another program's open handle: it shares nothing, has the file
        // open for writing, or locks a range.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {Fault::Held, Passes::Always};
        // A mapping lasts as long as its program: not waited for.
        case ERROR_USER_MAPPED_FILE:
            return {Fault::Held};
        case ERROR_WRITE_PROTECT:
            return {Fault::ReadOnlyVolume};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded:
            return {Fault::Full};
        case ERROR_FILE_TOO_LARGE:
            return {Fault::TooBig};
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return {Fault::OutOfMemory};
        default:
            return {};
    }
}

std::string SystemTextOf(long code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast of &text;
    // LocalFree gives it back. Inserts are ignored because no arguments are passed for
    // placeholders such as %1. Language 0 lets the system search its usual order of languages.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || !text) return {};
    // n leaves out the closing NUL, so the string holds text only and the trimming below starts at
    // its last real character.
    std::wstring wide(text, n);
    ::LocalFree(text);
    // The system ends its texts with a line break, some with a full stop.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    return Utf8(wide);
}
