// The named table of the Windows file calls and the tests' hook on it.
#include "framework/files/Calls_win32.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace {
constexpr const char* kNames[] = {
#define KQE_NAME(name, slot, fails) #name,
    KQE_WIN32_CALLS(KQE_NAME)
#undef KQE_NAME
};
Win32CallHook theHook;
}  // namespace

const char* NameOf(Win32Call call) noexcept {
    const auto i = static_cast<std::size_t>(call);
    return i < std::size(kNames) ? kNames[i] : "?";
}

Win32Call CallNamed(const char* name) noexcept {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (std::strcmp(kNames[i], name) == 0) return static_cast<Win32Call>(i);
    return Win32Call::count;
}

void SetWin32CallHook(Win32CallHook hook) { theHook = std::move(hook); }

bool win::Refused(Win32Call call) {
    if (!theHook) return false;
    const DWORD error = theHook(call);
    if (error == 0) return false;
    ::SetLastError(error);
    return true;
}
