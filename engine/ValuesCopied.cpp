#include "engine/Values.h"

void ValuesCopied::Await(std::size_t count) const {
    if (!copier_) return;  // copied before it was handed over
    {
        std::unique_lock<std::mutex> lock(mutex_);
        progress_.wait(lock, [&] { return copied_ >= count || failed_; });
        // Values copied stand, whatever became of the copy after them.
        if (copied_ >= count) return;
    }
    copier_->Join();  // raises the copy's error
}

void ValuesCopied::Start(std::function<void()> copy) {
    copier_ = std::make_unique<Background>(true, [this, copy = std::move(copy)] {
        try {
            copy();
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;  // no value is coming: the waiter must not sleep on
            }
            progress_.notify_all();
            throw;
        }
    });
    if (!copier_->Running()) copier_->Join();  // no thread: copied now
}

void ValuesCopied::Copied(std::size_t count) noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        copied_ = count;
    }
    progress_.notify_all();
}
