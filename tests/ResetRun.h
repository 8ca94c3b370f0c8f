// The engine's state lives for the process; each test starts a fresh run.
// KQE_TEST_THREADED_FROM (bytes) sets from which data file size a run
// takes a second thread, so that a whole test program can be run with every
// run on two threads (0), as the ThreadSanitizer build does.
#pragma once

#include <cstdlib>
#include <string>

#include "engine/Background.h"
#include "engine/DataPieces.h"
#include "engine/Update.h"

inline void ResetRun() {
    DatList.Clear();
    UpdList.Clear();
    KeyList.Clear();
    ValueList.Clear();
    TailList.Clear();
    LoadFailed = false;
    LoadError = {};
    LastRun = {};
    if (const char* from = std::getenv("KQE_TEST_THREADED_FROM")) SetThreadedFrom(std::stoull(from));
}

// Sets from which data file size runs take a second thread while it lives.
class ThreadedFromScope {
public:
    explicit ThreadedFromScope(std::size_t bytes) : was_(ThreadedFrom()) { SetThreadedFrom(bytes); }
    ~ThreadedFromScope() { SetThreadedFrom(was_); }
    ThreadedFromScope(const ThreadedFromScope&) = delete;
    ThreadedFromScope& operator=(const ThreadedFromScope&) = delete;

private:
    std::size_t was_;
};

// Sends every run's data file through the read in pieces, of `bytes` each,
// while it lives: small pieces split lines and CR LF pairs.
class PiecesScope {
public:
    explicit PiecesScope(std::size_t bytes) : from_(PiecesFrom()), bytes_(PieceBytes()) {
        SetPiecesFrom(0);
        SetPieceBytes(bytes);
    }
    ~PiecesScope() {
        SetPiecesFrom(from_);
        SetPieceBytes(bytes_);
    }
    PiecesScope(const PiecesScope&) = delete;
    PiecesScope& operator=(const PiecesScope&) = delete;

private:
    std::size_t from_;
    std::size_t bytes_;
};

// Keeps every run's values with word offsets while it lives, as a data
// file past 4 GiB does.
class WideScope {
public:
    WideScope() : was_(WideFrom()) { SetWideFrom(0); }
    ~WideScope() { SetWideFrom(was_); }
    WideScope(const WideScope&) = delete;
    WideScope& operator=(const WideScope&) = delete;

private:
    std::size_t was_;
};
