// The update alone, without the window: for timing the engine on targets
// where the program itself needs a desktop (Win64 under Wine).
#include <cstdio>

#include "engine/Update.h"

int main() {
    try {
        RunUpdate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return LoadFailed ? 1 : 0;
}
