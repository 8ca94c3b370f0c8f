// The ways a run goes: the data file held whole or read in pieces, on one
// thread or on two, its values kept with word offsets or not; and a loop
// that runs a test body each way, naming the way in every failure.
#pragma once

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/ResetRun.h"

// One of the engine's sizes set while it lives, and put back after.
template <std::size_t (*Get)() noexcept, void (*Set)(std::size_t) noexcept>
class SizeScope {
public:
    explicit SizeScope(std::size_t bytes) : was_(Get()) { Set(bytes); }
    ~SizeScope() { Set(was_); }
    SizeScope(const SizeScope&) = delete;
    SizeScope& operator=(const SizeScope&) = delete;

private:
    std::size_t was_;
};

// From which data file size runs take a second thread.
using ThreadedFromScope = SizeScope<ThreadedFrom, SetThreadedFrom>;
// From which size runs keep their values with word offsets (as a data file
// past 4 GiB does).
using WideFromScope = SizeScope<WideFrom, SetWideFrom>;

// Sends every run's data file through the read in pieces, of `bytes` each,
// while it lives: small pieces split lines and CR LF pairs.
class PiecesScope {
public:
    explicit PiecesScope(std::size_t bytes) : from_(0), bytes_(bytes) {}

private:
    SizeScope<PiecesFrom, SetPiecesFrom> from_;
    SizeScope<PieceBytes, SetPieceBytes> bytes_;
};

struct RunWay {
    std::string name;
    std::optional<std::size_t> threadedFrom;  // none: as the test program was started
    std::size_t pieces = 0;                   // 0: the data file held whole
    bool wide = false;                        // the values kept with word offsets

    RunWay OnOneThread() const { return With(", one thread", SIZE_MAX, wide); }
    // The data lines matched in two parts.
    RunWay OnTwoThreads() const { return With(", two threads", 0, wide); }
    RunWay WithWideOffsets() const { return With(", wide offsets", threadedFrom, true); }

private:
    RunWay With(const char* more, std::optional<std::size_t> from, bool wideToo) const {
        return {name + more, from, pieces, wideToo};
    }
};

// Held whole, with the threads the test program was started with (the
// threaded.* programs run every run on two).
inline RunWay Whole() { return {"whole", std::nullopt, 0, false}; }
inline RunWay OneThread() { return {"one thread", SIZE_MAX, 0, false}; }
inline RunWay TwoThreads() { return {"two threads", 0, 0, false}; }
inline RunWay InPieces(std::size_t bytes) {
    // Appended, not "..." + string: GCC 12 for i686 warns of an overlap
    // that is not there (-Wrestrict).
    std::string name = "in pieces of ";
    name.append(std::to_string(bytes));
    return {std::move(name), std::nullopt, bytes, false};
}

inline void PrintTo(const RunWay& way, std::ostream* out) { *out << way.name; }

// The way in place while it lives.
class RunWayScope {
public:
    explicit RunWayScope(const RunWay& way) {
        if (way.threadedFrom) threads_.emplace(*way.threadedFrom);
        if (way.pieces > 0) pieces_.emplace(way.pieces);
        if (way.wide) wide_.emplace(0);
    }

private:
    std::optional<ThreadedFromScope> threads_;
    std::optional<PiecesScope> pieces_;
    std::optional<WideFromScope> wide_;
};

// Runs `body(way)` once each way, that way in place, the way's name on
// every failure within.
template <class Body>
void ForEachRunWay(std::initializer_list<RunWay> ways, Body body) {
    for (const RunWay& way : ways) {
        SCOPED_TRACE("run " + way.name);
        const RunWayScope scope(way);
        body(way);
    }
}

// A way's name as a test's name: "in pieces of 5, one thread" gives
// InPiecesOf5OneThread.
inline std::string TestNameOf(const testing::TestParamInfo<RunWay>& info) {
    const std::string& words = info.param.name;
    std::string name;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(words[i]))) continue;
        const bool first = i == 0 || words[i - 1] == ' ';
        name += first ? static_cast<char>(std::toupper(static_cast<unsigned char>(words[i]))) : words[i];
    }
    return name;
}
