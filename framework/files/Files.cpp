// The portable part of the file layer: whether a file is still as read,
// and the tests' hook before a replace swaps the new file in.
#include "framework/files/Files.h"

#include <cstring>

namespace {
BeforeRenameHook theHook = nullptr;
}  // namespace

void SetBeforeRenameHook(BeforeRenameHook hook) noexcept { theHook = hook; }

void CallBeforeRenameHook(const std::string& fileName) {
    if (theHook) theHook(fileName);
}

bool StillAsRead(const FileAsRead& asRead, const FileStamp& now,
                 const std::function<long long(std::uint64_t, char*, std::size_t)>& readAt) {
    if (!(now == asRead.stamp)) return false;
    if (!asRead.bytes) return true;
    // Piece by piece, and one byte past the end: the file must end there too.
    const std::string_view was = asRead.bytes->View();
    char piece[32 * 1024];
    for (std::uint64_t at = 0;;) {
        const long long got = readAt(at, piece, sizeof piece);
        if (got < 0) return false;
        const std::size_t n = static_cast<std::size_t>(got);
        const std::size_t left = was.size() - static_cast<std::size_t>(at);
        if (n > left || std::memcmp(piece, was.data() + at, n) != 0) return false;
        if (n == 0) return left == 0;
        at += n;
    }
}
