// The named table of the Windows file calls and the tests' hook on it.
#include "framework/files/Calls_win32.h"

#include <utility>

#include "framework/files/CallNames.h"

namespace {
constexpr const char* kNames[] = {
#define KQE_NAME(name, slot, fails) #name,
    KQE_WIN32_CALLS(KQE_NAME)
#undef KQE_NAME
};
Win32CallHook theHook;
}  // namespace

const char* NameOf(Win32Call call) noexcept { return NameIn(kNames, call); }

Win32Call CallNamed(const char* name) noexcept { return CallIn<Win32Call>(kNames, name); }

void SetWin32CallHook(Win32CallHook hook) { theHook = std::move(hook); }

bool win::Refused(Win32Call call) {
    if (!theHook) return false;
    const DWORD error = theHook(call);
    if (error == 0) return false;
    ::SetLastError(error);
    return true;
}
