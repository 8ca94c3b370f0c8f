// Process and memory helpers on POSIX systems.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "framework/Handles_posix.h"
#include "framework/System.h"
#include "framework/Text.h"

void HintLargeBuffer(const void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    // From 4 MiB on, a buffer holds at least one whole 2 MiB page wherever it starts.
    if (size < 2 * kHuge) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Start rounded up, end rounded down, so memory next to the buffer is left alone: 5 MiB from
    // address 3 MiB give the range from 4 to 8 MiB.
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (at + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string ExecutableFileName() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n <= 0) return {};
        // readlink cuts silently and adds no terminator; a full buffer may hold a cut path, so it
        // is doubled and read again.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(path.rfind('/') + 1);
}

void WriteStdErr(const std::string& text) { (void)WriteAll(STDERR_FILENO, ToUserCharset(text)); }
