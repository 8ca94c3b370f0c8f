// Where lines end: CR, LF and NUL bytes found 64 at a time with vector
// compares (SSE2 on every x86-64, AVX2 where the processor has it, chosen
// at run time). Where neither is there, LineFiles.cpp cuts as before.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The ways to find them; every one gives the same lines.
enum class LineScan { kPlain, kSse2, kAvx2 };

// Whether this program on this processor has the scan.
bool HasLineScan(LineScan scan);
// The fastest scan there is here.
LineScan BestLineScan();

// Bit i set where bytes[i] is CR, LF or NUL, for 64 bytes (all readable).
std::uint64_t LineEndBits(LineScan scan, const char* bytes);

// Calls take(line) for every line of the reading rule (CR LF, lone LF and
// lone CR end a line; a NUL byte ends the text); returns true when a NUL
// byte stopped it before the end. A byte at a time: the yardstick.
template <class Take>
bool ForEachLinePlain(std::string_view text, Take&& take) {
    const std::size_t n = text.size();
    const char* const p = text.data();
    std::size_t pos = 0;
    while (pos < n && p[pos] != '\0') {  // the end of the content counts as a NUL byte
        std::size_t end = pos;
        while (end < n && p[end] != '\r' && p[end] != '\n' && p[end] != '\0') ++end;
        take(text.substr(pos, end - pos));
        pos = end;
        if (pos < n && p[pos] == '\r') ++pos;
        if (pos < n && p[pos] == '\n') ++pos;
    }
    return pos < n;
}

// The same, the line ends found by `scan`, each byte looked at once in a
// block of 64; the last block is copied out, so nothing past the text is
// read.
template <class Take>
bool ForEachLineScanned(LineScan scan, std::string_view text, Take&& take) {
    if (scan == LineScan::kPlain) return ForEachLinePlain(text, take);
    const std::size_t n = text.size();
    const char* const p = text.data();
    std::size_t start = 0;  // where the next line starts
    for (std::size_t block = 0; block < n; block += 64) {
        std::uint64_t bits;
        if (n - block >= 64) {
            bits = LineEndBits(scan, p + block);
        } else {
            char last[64] = {};
            for (std::size_t i = block; i < n; ++i) last[i - block] = p[i];
            bits = LineEndBits(scan, last) & ((std::uint64_t{1} << (n - block)) - 1);
        }
        for (; bits != 0; bits &= bits - 1) {
            const std::size_t end = block + static_cast<std::size_t>(std::countr_zero(bits));
            if (end < start) continue;  // the LF of a CR LF
            if (p[end] == '\0') {
                if (end > start) take(text.substr(start, end - start));
                return true;
            }
            take(text.substr(start, end - start));
            start = end + 1 + (p[end] == '\r' && end + 1 < n && p[end + 1] == '\n');
        }
    }
    if (start < n) take(text.substr(start));
    return false;
}
