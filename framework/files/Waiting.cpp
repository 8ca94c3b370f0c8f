#include "framework/files/Waiting.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<WaitingHook> theHook{nullptr};
// The thread that set the hook owns the window: only its waits are shown
// (Waiting.h says why).
std::atomic<std::thread::id> windowThread{};
thread_local int depth = 0;  // nested waits show as one
std::atomic<LongWaitHook> longWaitHook{nullptr};

bool Shown() { return theHook.load() && std::this_thread::get_id() == windowThread.load(); }
}  // namespace

void SetWaitingHook(WaitingHook hook) noexcept {
    // A second thread taking the hook would take the window from its owner.
    assert(!theHook.load() || OnWindowThread());
    windowThread = std::this_thread::get_id();
    theHook = hook;
}

bool OnWindowThread() noexcept {
    const std::thread::id owner = windowThread.load();
    return owner == std::thread::id{} || owner == std::this_thread::get_id();
}

ScopedWaiting::ScopedWaiting() noexcept {
    if (depth++ == 0 && Shown()) theHook.load()(true);
}

ScopedWaiting::~ScopedWaiting() {
    assert(depth > 0);
    if (--depth == 0 && Shown()) theHook.load()(false);
}

void SetLongWaitHook(LongWaitHook hook) noexcept { longWaitHook = hook; }

void AnnounceLongWait(const std::string& fileName, bool anotherRun) {
    if (const LongWaitHook hook = longWaitHook.load()) hook(fileName, anotherRun);
}
