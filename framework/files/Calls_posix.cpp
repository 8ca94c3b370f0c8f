// The named table of the POSIX file calls and the tests' hook on it.
#include "framework/files/Calls_posix.h"

#include <utility>

#include "framework/files/CallNames.h"

namespace {
constexpr const char* kNames[] = {
#define KQE_NAME(name) #name,
    KQE_POSIX_CALLS(KQE_NAME)
#undef KQE_NAME
};
PosixCallHook theHook;

// The call last made on this thread, and its code where it failed.
struct Last {
    PosixCall call = PosixCall::count;
    int code = 0;
};
thread_local Last last;
}  // namespace

const char* NameOf(PosixCall call) noexcept { return NameIn(kNames, call); }

PosixCall CallNamed(const char* name) noexcept { return CallIn<PosixCall>(kNames, name); }

void SetPosixCallHook(PosixCallHook hook) { theHook = std::move(hook); }

bool sys::Refused(PosixCall call) {
    if (!theHook) return false;
    const int error = theHook(call);
    if (error == 0) return false;
    errno = error;
    return true;
}

void sys::Noted(PosixCall call, bool failed) noexcept { last = Last{call, failed ? errno : 0}; }

ErrorCause CallCause(FileOp op, long code, Fault refusal) {
    ErrorCause cause = SystemCause(op, code);
    cause.refusal = refusal;
    if (code != 0 && last.code == static_cast<int>(code)) cause.call = NameOf(last.call);
    return cause;
}
