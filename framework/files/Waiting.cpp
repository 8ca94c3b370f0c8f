#include "framework/files/Waiting.h"

namespace {
WaitingHook theHook = nullptr;
int depth = 0;  // the program has one thread that waits
}  // namespace

void SetWaitingHook(WaitingHook hook) noexcept { theHook = hook; }

ScopedWaiting::ScopedWaiting() noexcept {
    if (depth++ == 0 && theHook) theHook(true);
}

ScopedWaiting::~ScopedWaiting() {
    if (--depth == 0 && theHook) theHook(false);
}
