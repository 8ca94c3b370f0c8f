#include "framework/files/Patience.h"

#include <algorithm>
#include <thread>

namespace {
constexpr std::chrono::milliseconds kLongestPause{1000};
}  // namespace

bool Patience::Again(bool held) {
    if (!held || waited_ >= kTotal) return false;
    const auto pause = std::min(pause_, kTotal - waited_);
    std::this_thread::sleep_for(pause);
    waited_ += pause;
    pause_ = std::min(pause_ * 2, kLongestPause);
    // A short hold passes unseen; a longer one is said, once.
    if (!shown_ && waited_ >= kAnnounced) {
        AnnounceLongWait(fileName_, anotherRun_);
        shown_.emplace();
    }
    return true;
}
