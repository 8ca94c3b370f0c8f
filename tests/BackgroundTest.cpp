// Work on a second thread for big runs, or the same work in its old place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "engine/Background.h"
#include "engine/Values.h"
#include "framework/core/Errors.h"

namespace {

TEST(Background, WithoutThreadTheWorkWaitsForJoinAndRunsThere) {
    std::thread::id ranOn;
    bool ran = false;
    Background work(false, [&] {
        ran = true;
        ranOn = std::this_thread::get_id();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);  // a small run keeps the order it always had
    work.Join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    work.Join();  // once only
}

TEST(Background, ThreadedWorkRunsMeanwhileOnAnotherThread) {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::thread::id ranOn;
    Background work(true, [&] {
        ranOn = std::this_thread::get_id();
        started = true;
        while (!release) std::this_thread::yield();
    });
    // It starts before Join is asked for: Join would wait for it.
    while (!started) std::this_thread::yield();
    release = true;
    work.Join();
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(Background, JoinRaisesWhatTheWorkRaised) {
    for (const bool threaded : {false, true}) {
        Background work(threaded, [] { throw EOutOfMemory(); });
        EXPECT_THROW(work.Join(), EOutOfMemory) << (threaded ? "threaded" : "not threaded");
    }
}

TEST(Background, LeavingTheScopeWaitsForStartedWork) {
    std::atomic<bool> finished{false};
    {
        Background work(true, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
    }  // an error on the caller's way out: no Join
    EXPECT_TRUE(finished);
}

// The new lines wait for values still being copied on the second thread.
TEST(ValuesCopied, AwaitReturnsOnceThatManyAreCopied) {
    ValuesCopied values;
    std::atomic<bool> release{false};
    values.Start([&] {
        values.Copied(10);
        while (!release) std::this_thread::yield();
        values.Copied(20);
    });
    values.Await(10);
    EXPECT_FALSE(release);  // did not wait for the rest
    release = true;
    values.Await(20);
}

// A copy that fails (out of memory) must not leave the writer waiting for
// ever: it raises the copy's error instead, however many it waits for.
TEST(ValuesCopied, AwaitRaisesWhatTheCopyRaised) {
    for (const std::size_t awaited : {std::size_t{6}, SIZE_MAX}) {
        ValuesCopied values;
        values.Start([&] {
            values.Copied(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            throw EOutOfMemory();
        });
        values.Await(5);
        // Still there once the copy has failed after them.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        values.Await(5);
        EXPECT_THROW(values.Await(awaited), EOutOfMemory) << awaited;
    }
}

}  // namespace
