// The output of the build-time writers (LiesMich.cpp, ManPage.cpp).
#pragma once

#include <cstdio>
#include <string>

// Writes `text` whole to the file `path`. Gives the writer's exit status:
// 0, or 1 once it has said why not.
inline int WriteOutput(const char* path, const std::string& text) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        std::perror(path);
        return 1;
    }
    return 0;
}
