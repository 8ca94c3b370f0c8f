// Large buffers on POSIX systems: on large pages where there are any.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "framework/core/Memory.h"

void* AllocateLarge(std::size_t size) noexcept {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (size > SIZE_MAX - kHuge) return nullptr;
    // Whole large pages: the last one is not left to small ones either.
    const std::size_t whole = (size + kHuge - 1) & ~(kHuge - 1);
    void* p = nullptr;
    if (::posix_memalign(&p, kHuge, whole) != 0) return nullptr;
    (void)::madvise(p, whole, MADV_HUGEPAGE);
    return p;
}

namespace {
// Buffers from 256 KiB on (the reused pieces of a big file) are mapped
// alone and given back when freed. The C library would otherwise raise
// this bound after the first such buffer is freed and keep the next ones
// in its heaps, where they stay resident after they are freed.
const bool kFixedMapBound = ::mallopt(M_MMAP_THRESHOLD, 256 * 1024) != 0;
}  // namespace
