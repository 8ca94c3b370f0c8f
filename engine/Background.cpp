#include "engine/Background.h"

#include <atomic>
#include <system_error>

namespace {
// From here on a second thread pays, held text or not (bench/run's rows of
// one thread against two: 55k entries, 4 MB, 27.5 against 21.9 ms).
std::atomic<std::size_t> threadedFrom{std::size_t{1} << 20};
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
