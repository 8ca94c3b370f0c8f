// Large buffers on Windows.
#include <cstdlib>

#include "framework/core/Memory.h"

// Large pages need a privilege ordinary users lack: plain memory.
void* AllocateLarge(std::size_t size) noexcept { return std::malloc(size); }
