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
