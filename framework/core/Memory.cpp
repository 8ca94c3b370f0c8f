// The framework's memory manager: a failed allocation raises EOutOfMemory,
// so running out of memory reaches the program as one of our errors and is
// reported like any other. Large buffers get memory of their own kind
// (AllocateLarge).
#include <cstdlib>
#include <new>

#include "framework/core/Errors.h"
#include "framework/core/Memory.h"

// Sanitizer builds (KQE_SANITIZER_ALLOCATOR) bring their own allocator; it
// reports its failures itself.
#ifndef KQE_SANITIZER_ALLOCATOR
void* operator new(std::size_t size) {
    for (;;) {
        if (void* p = size >= kLargeBuffer ? AllocateLarge(size) : std::malloc(size != 0 ? size : 1)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw EOutOfMemory();
        handler();
    }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
