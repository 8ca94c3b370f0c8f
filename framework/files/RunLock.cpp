#include "framework/files/RunLock.h"

#include "framework/files/Patience.h"
#include "framework/files/Steps.h"

RunLock::RunLock(const std::string& fileName) {
    Patience patience(fileName, true);
    for (;;) {
        bool busy = false;
        held_ = TryLockFolderOf(fileName, busy);
        if (held_ || !patience.Again(busy)) return;
    }
}
