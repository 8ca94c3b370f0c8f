// Work on a second thread, for big runs: every machine the tool runs on has
// two cores at least. A run that is not worth a thread (small files) does
// the same work on its own thread at Join, in the order it always did.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

class Background {
public:
    // Starts `work` on a thread of its own when `threaded`; else it waits
    // for Join.
    Background(bool threaded, std::function<void()> work);
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // Waits for a started work (what it raised is dropped: an error on the
    // way out of the caller is being reported already).
    ~Background();

    // Waits for the work, or does it now; raises what it raised.
    void Join();
    // Whether the work runs on a thread of its own (the system may give none).
    bool Running() const noexcept { return thread_.joinable(); }

private:
    std::function<void()> work_;
    std::thread thread_;
    std::exception_ptr error_;
    bool done_ = false;
};

// Runs on a data file at least this large go on a second thread where
// they can (1 MiB by default). For tests: 0 sends every run there.
std::size_t ThreadedFrom() noexcept;
void SetThreadedFrom(std::size_t bytes) noexcept;
