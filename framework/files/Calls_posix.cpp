// The named table of the POSIX file calls and the tests' hook on it.
#include "framework/files/Calls_posix.h"

#include <cstring>
#include <utility>

namespace {
constexpr const char* kNames[] = {
#define KQE_NAME(name) #name,
    KQE_POSIX_CALLS(KQE_NAME)
#undef KQE_NAME
};
PosixCallHook theHook;
}  // namespace

const char* NameOf(PosixCall call) noexcept {
    const auto i = static_cast<std::size_t>(call);
    return i < std::size(kNames) ? kNames[i] : "?";
}

PosixCall CallNamed(const char* name) noexcept {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (std::strcmp(kNames[i], name) == 0) return static_cast<PosixCall>(i);
    return PosixCall::count;
}

void SetPosixCallHook(PosixCallHook hook) { theHook = std::move(hook); }

bool sys::Refused(PosixCall call) {
    if (!theHook) return false;
    const int error = theHook(call);
    if (error == 0) return false;
    errno = error;
    return true;
}
