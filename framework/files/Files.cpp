// The portable part of the file layer: the reading to the end, whether a
// file is still as read, and the tests' hook before a replace swaps the new
// file in.
#include "framework/files/Files.h"

#include <algorithm>
#include <cstring>

#include "framework/core/Errors.h"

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

SharedText ReadToEnd(std::uint64_t reportedSize, std::size_t most, std::size_t leastGrowth,
                     const std::function<long long(char*, std::size_t)>& readSome) {
    if (reportedSize >= static_cast<std::size_t>(-1)) throw EOutOfMemory();
    auto text = std::make_shared<TextBlock>(static_cast<std::size_t>(reportedSize));
    std::size_t got = 0;
    for (;;) {
        if (got == text->capacity()) {
            // One byte's probe first, so a file of its reported size costs no copy.
            char probe;
            const long long n = readSome(&probe, 1);
            if (n < 0) return nullptr;
            if (n == 0) break;
            const std::size_t cap = text->capacity();
            text->SetSize(got);
            text->Grow(cap + std::max(cap, leastGrowth));
            text->data()[got++] = probe;
        }
        const long long n = readSome(text->data() + got, std::min(text->capacity() - got, most));
        if (n < 0) return nullptr;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text->SetSize(got);
    return text;
}

void NoteAsRead(FileAsRead& asRead, const FileStamp& stamp, const SharedText& text) {
    asRead.stamp = stamp;
    asRead.bytes = text->size() <= kComparedBytesUpTo ? text : nullptr;
}
