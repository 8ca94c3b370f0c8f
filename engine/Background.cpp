#include "engine/Background.h"

#include <atomic>
#include <system_error>

#include "framework/files/Files.h"

namespace {
// Below, a second thread was measured to pay nothing (bench/run's rows of
// one thread against two): from the files that are not held whole on.
std::atomic<std::size_t> threadedFrom{static_cast<std::size_t>(kComparedBytesUpTo) + 1};
}  // namespace

std::size_t ThreadedFrom() noexcept { return threadedFrom.load(std::memory_order_relaxed); }
void SetThreadedFrom(std::size_t bytes) noexcept { threadedFrom.store(bytes, std::memory_order_relaxed); }

Background::Background(bool threaded, std::function<void()> work) : work_(std::move(work)) {
    if (!threaded) return;
    // A thread the system will not give is no failure: the work waits for
    // Join, as in a small run.
    try {
        thread_ = std::thread([this] {
            try {
                work_();
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
    }
}

Background::~Background() {
    if (thread_.joinable()) thread_.join();
}

void Background::Join() {
    if (done_) return;
    done_ = true;
    if (!thread_.joinable()) {
        work_();
        return;
    }
    thread_.join();
    if (error_) std::rethrow_exception(error_);
}
