// Word that the program is waiting on something outside it (a file another
// program holds), for whoever shows it: the GUI sets the hook, the file
// layer marks the wait with a ScopedWaiting. Without a hook nothing is shown.
// The hook is called only on the thread that set it (the window's): a wait
// on any other thread is not shown.
#pragma once

using WaitingHook = void (*)(bool waiting);

void SetWaitingHook(WaitingHook hook) noexcept;

// Marks a wait for as long as it lives; nested waits show as one.
class ScopedWaiting {
public:
    ScopedWaiting() noexcept;
    ~ScopedWaiting();
    ScopedWaiting(const ScopedWaiting&) = delete;
    ScopedWaiting& operator=(const ScopedWaiting&) = delete;
};
