// Process and memory helpers on Windows.
#include "framework/files/Handles_win32.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/System.h"
#include "framework/keys/Text.h"
#include "framework/core/Utf16_win32.h"

// Large pages need a privilege ordinary users lack: plain memory.
void* AllocateLarge(std::size_t size) noexcept { return std::malloc(size); }

void SetUpProcess() {}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFileName() {
    const std::string path = ExecutablePath();
    return path.substr(path.find_last_of("\\/") + 1);
}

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

bool WriteStdOut(const std::string& text) { return WriteStd(STD_OUTPUT_HANDLE, text); }

std::vector<std::string> ProgramArguments(int, char**) { return {}; }

int OutcomeExitStatus(bool) { return 0; }
