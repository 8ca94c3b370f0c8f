// Word that the program is waiting on something outside it (a file another
// program holds), for whoever shows it: the GUI sets the hook, the file
// layer marks the wait with a ScopedWaiting. Without a hook nothing is shown.
//
// Threads. Any thread of a run may wait for a held file: the window's, and
// the second thread of a big run, which reads kqz.upd meanwhile. Only the
// window's thread, the one that set the hook, may touch the GUI: a window
// system takes no calls from a thread that owns no window. So the hook is
// called on that thread alone, and a wait on any other thread is not shown
// at all. The GUI asserts it (KQE_ASSERT_WINDOW_THREAD) where it is entered.
#pragma once

#include <cassert>
#include <string>

using WaitingHook = void (*)(bool waiting);

// Sets the hook; the calling thread becomes the window's. Set from one
// thread only.
void SetWaitingHook(WaitingHook hook) noexcept;

// Whether the calling thread may touch the GUI: it set the hook, or no
// thread has yet.
bool OnWindowThread() noexcept;

// Debug builds stop where the GUI is entered from a thread that owns no
// window, as a database asserts that it holds its mutex.
#define KQE_ASSERT_WINDOW_THREAD() assert(OnWindowThread())

// Word that a wait has lasted a while, naming the file held (or that
// another run in its folder holds it), for whoever tells the user: on any
// thread. Without a hook nothing is said.
using LongWaitHook = void (*)(const std::string& fileName, bool anotherRun);
void SetLongWaitHook(LongWaitHook hook) noexcept;
void AnnounceLongWait(const std::string& fileName, bool anotherRun);

// Marks a wait for as long as it lives; nested waits show as one.
class ScopedWaiting {
public:
    ScopedWaiting() noexcept;
    ~ScopedWaiting();
    ScopedWaiting(const ScopedWaiting&) = delete;
    ScopedWaiting& operator=(const ScopedWaiting&) = delete;
};
