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
