// The engine's state lives for the process; each test starts a fresh run.
#pragma once

#include "engine/Update.h"

inline void ResetRun() {
    DatList.Clear();
    UpdList.Clear();
    KeyList.Clear();
    ValueList.Clear();
    TailList.Clear();
    LoadFailed = false;
}
