// Asks for memory that will be needed soon, so that it arrives while other
// work is done: the index, the lists and the texts of a big run are far
// bigger than the caches. Only a hint: it never changes what is read.
#pragma once

inline void Prefetch(const void* p) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}
