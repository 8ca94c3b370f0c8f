// Standard error and output on Windows.
#include "framework/files/Handles_win32.h"

#include <string>

#include "framework/core/Utf16_win32.h"
#include "framework/forms/Console.h"
#include "framework/core/Text.h"

namespace {

// A console shows any text; a pipe or file gets the ANSI code page.
bool WriteStd(DWORD which, const std::string& text) {
    const HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;  // a GUI start has none
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
        const std::wstring wide = Wide(text);
        DWORD done = 0;
        return ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr) &&
               done == wide.size();
    }
    return WriteAll(h, ToUserCharset(text));
}

}  // namespace

void WriteStdErr(const std::string& text) { (void)WriteStd(STD_ERROR_HANDLE, text); }

long WriteStdOut(const std::string& text) {
    if (WriteStd(STD_OUTPUT_HANDLE, text)) return 0;
    const DWORD code = ::GetLastError();
    return code != 0 ? static_cast<long>(code) : -1;
}
