// Patience with another program that holds a file for a while: a virus
// scanner, a backup program, a sync client, another run of this program.
// A step it makes fail is tried again after growing pauses (50 ms, doubling
// up to 1 s), about ten seconds in all, and the wait is shown while it
// lasts (Waiting.h). Then the step's own failure stands.
#pragma once

#include <chrono>
#include <optional>

#include "framework/files/Waiting.h"

class Patience {
public:
    static constexpr std::chrono::milliseconds kTotal{10000};

    // Whether to try again after a failed step; only a failure caused by
    // another program's hold (`held`) is worth it. Pauses first.
    bool Again(bool held);

private:
    std::chrono::milliseconds pause_{50};
    std::chrono::milliseconds waited_{0};
    std::optional<ScopedWaiting> shown_;
};
