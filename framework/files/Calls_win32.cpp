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

// The call last made on this thread, and its code where it failed.
struct Last {
    Win32Call call = Win32Call::count;
    DWORD code = 0;
};
thread_local Last last;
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

void win::Noted(Win32Call call, bool failed) noexcept {
    // The caller reads the code after us: a thread's own storage may be
    // reached through calls that reset it.
    const DWORD code = ::GetLastError();
    last = Last{call, failed ? code : 0};
    ::SetLastError(code);
}

ErrorCause CallCause(FileOp op, long code, Fault refusal) {
    ErrorCause cause = SystemCause(op, code);
    cause.refusal = refusal;
    if (code != 0 && last.code == static_cast<DWORD>(code)) cause.call = NameOf(last.call);
    return cause;
}

// A handle let go at the end of its scope: no step's result, so no hook
// fails it and it notes no call (the cause of a failure just before stays).
void FileHandleTraits::Close(HANDLE h) noexcept {
    const DWORD error = ::GetLastError();
    (void)fileCalls.closeHandle(h);
    ::SetLastError(error);
}
