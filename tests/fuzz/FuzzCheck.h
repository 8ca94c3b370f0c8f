// Shared by the fuzz targets: a failed invariant aborts so libFuzzer keeps
// the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                       \
    do {                                                       \
        if (!(cond)) FuzzFail(#cond, __FILE__, __LINE__);      \
    } while (0)

// Keys are compared as the user's German UTF-8 locale would; must run before
// the first comparison, since the locale is read once.
inline void UseGermanUtf8Locale() {
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", "de_DE.UTF-8", 1);
}
