// Memory of our own kind for large buffers (Memory_posix.cpp /
// Memory_win32.cpp); Memory.cpp routes every allocation.
#pragma once

#include <cstddef>

// Allocations from this size on are large buffers (AllocateLarge).
constexpr std::size_t kLargeBuffer = std::size_t{2} << 20;

// Memory for a large buffer, freed with std::free; nullptr if there is
// none. Where the system has large pages, the buffer lies on their bounds
// and asks for them: first touches of fresh memory dominate big runs, and a
// buffer's unaligned ends would otherwise take small pages.
void* AllocateLarge(std::size_t size) noexcept;
