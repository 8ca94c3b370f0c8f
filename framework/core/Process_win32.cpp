// The process on Windows.
#include "framework/core/Utf16_win32.h"

#include <string>
#include <vector>

#include "framework/core/Process.h"

// A windowed start, or a console one, is left with the system's defaults.
void SetUpProcess() {}

// A path that does not fit is cut short and the call returns the full buffer size, so only n <
// size means a whole path. Otherwise the room doubles: 260, 520 and so on.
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

std::vector<std::string> ProgramArguments(int, char**) { return {}; }

int OutcomeExitStatus(bool) { return 0; }

std::string WorkingFolder() {
    // With no buffer the call returns the room needed, counting the closing NUL; the second
    // returns the length without it. For C:\ab that is 6, then 5.
    const DWORD need = ::GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return {};
    std::wstring path(need, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(need, path.data());
    // A folder changed between the two calls may need more room than was measured; the result is
    // then empty.
    if (n == 0 || n >= need) return {};
    path.resize(n);
    return Utf8(path);
}
