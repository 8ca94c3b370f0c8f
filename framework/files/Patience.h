// Patience with another program that holds a file for a while: a virus
// scanner, a backup program, a sync client, another run of this program.
// A step it makes fail is tried again after growing pauses (50 ms, doubling
// up to 1 s), about ten seconds in all. A wait past a second is announced,
// naming the file, and shown while it lasts (Waiting.h). Then the step's
// own failure stands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "framework/files/Waiting.h"

class Patience {
public:
    static constexpr std::chrono::milliseconds kTotal{10000};
    static constexpr std::chrono::milliseconds kAnnounced{1000};

    // `fileName`: the file held; `anotherRun`: held by another run in its
    // folder.
    explicit Patience(std::string fileName, bool anotherRun = false)
        : fileName_(std::move(fileName)), anotherRun_(anotherRun) {}

    // Whether to try again after a failed step; only a failure caused by
    // another program's hold (`held`) is worth it. Pauses first.
    bool Again(bool held);

private:
    std::string fileName_;
    bool anotherRun_;
    std::chrono::milliseconds pause_{50};
    std::chrono::milliseconds waited_{0};
    std::optional<ScopedWaiting> shown_;
};
