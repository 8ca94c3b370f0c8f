#include "framework/files/Waiting.h"

#include <thread>

namespace {
WaitingHook theHook = nullptr;
// The thread that set the hook owns the window: only its waits are shown.
// The second thread of a big run (reading kqz.upd) may wait on a held file
// too; a window system takes no calls from a thread that owns no window,
// so its wait is not shown at all.
std::thread::id windowThread;
thread_local int depth = 0;  // nested waits show as one

bool Shown() { return theHook && std::this_thread::get_id() == windowThread; }
}  // namespace

void SetWaitingHook(WaitingHook hook) noexcept {
    theHook = hook;
    windowThread = std::this_thread::get_id();
}

ScopedWaiting::ScopedWaiting() noexcept {
    if (depth++ == 0 && Shown()) theHook(true);
}

ScopedWaiting::~ScopedWaiting() {
    if (--depth == 0 && Shown()) theHook(false);
}
