// One run at a time in a folder: a run started while another one works
// waits for it, then does its own run on what the other one left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Update.h"
#include "framework/files/Files.h"
#include "framework/files/RunLock.h"
#include "framework/files/Waiting.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

using namespace std::chrono_literals;

std::vector<bool> waitsShown;

struct ShownWaits {
    ShownWaits() {
        waitsShown.clear();
        SetWaitingHook([](bool waiting) { waitsShown.push_back(waiting); });
    }
    ~ShownWaits() { SetWaitingHook(nullptr); }
};

// The other run, on another thread: it takes the folder, says so, works
// for a while and lets go.
class OtherRun {
public:
    template <class Work>
    OtherRun(const std::string& fileName, Work work) {
        std::promise<void> taken;
        auto started = taken.get_future();
        thread_ = std::thread([this, fileName, work, taken = std::move(taken)]() mutable {
            RunLock lock(fileName);
            held_ = lock.Held();
            taken.set_value();
            work();
            over_ = true;
        });
        started.wait();
    }
    ~OtherRun() { thread_.join(); }
    bool Held() const { return held_; }
    bool Over() const { return over_; }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> over_{false};
    std::thread thread_;
};

// Waits are shown on the window's thread only: a wait on the second thread
// is never handed to the window system from a thread that owns no window.
TEST(Waiting, OnlyTheWindowsThreadShowsItsWaits) {
    ShownWaits shown;
    std::thread([] {
        ScopedWaiting wait;
        ScopedWaiting nested;
    }).join();
    EXPECT_TRUE(waitsShown.empty());
    {
        ScopedWaiting wait;
        ScopedWaiting nested;
    }
    EXPECT_EQ(waitsShown, (std::vector<bool>{true, false}));
}

TEST(RunLock, WaitsForAnotherRunInTheSameFolderOnly) {
    Sandbox box;
    std::filesystem::create_directory("elsewhere");
    const ShownWaits shown;
    {
        const OtherRun other("elsewhere/kqz.dat", [] { std::this_thread::sleep_for(300ms); });
        const RunLock mine("kqz.dat");
        EXPECT_TRUE(other.Held());
        EXPECT_TRUE(mine.Held());
        EXPECT_FALSE(other.Over());  // not waited for: another folder
    }
    EXPECT_TRUE(waitsShown.empty());
    {
        // Held past the second after which a wait is shown.
        const OtherRun other("kqz.dat", [] { std::this_thread::sleep_for(1300ms); });
        const RunLock mine("kqz.dat");
        EXPECT_TRUE(other.Held());
        EXPECT_TRUE(mine.Held());
        EXPECT_TRUE(other.Over());  // taken only once the other let go
    }
    EXPECT_EQ(waitsShown, (std::vector<bool>{true, false}));
}

// The other run is in the middle of replacing kqz.dat.old (its lock on it,
// its temporary file): the run started now would meet those and fail with
// the create error. It waits, and then finds the backup written.
TEST(RunLock, RunStartedWhileAnotherReplacesWaitsForIt) {
    Sandbox box;
    ResetRun();
    Sandbox::Write("kqz.upd", "a,1,x\r\n");
    Sandbox::Write("kqz.dat", "a,OLD\n");
    Sandbox::Write("kqz.dat.old", "older\r\n");
    {
        std::promise<void> replacing;
        auto begun = replacing.get_future();
        const OtherRun other("kqz.dat", [&replacing] {
            ReplaceWholeFileWith(
                "kqz.dat.old",
                [&replacing](FileOut& out) {
                    replacing.set_value();
                    std::this_thread::sleep_for(300ms);
                    out.Put("a,OLD\r\n");
                },
                {.backupOf = "kqz.dat"});
        });
        begun.wait();
        EXPECT_NO_THROW(RunUpdate());
        EXPECT_TRUE(other.Over());
    }
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,OLD,x\r\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "a,OLD\r\n");
    EXPECT_EQ(box.Snapshot().size(), 3u);  // no temporary file
    ResetRun();
}

}  // namespace
