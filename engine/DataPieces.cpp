#include "engine/DataPieces.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/LineFiles.h"
#include "framework/core/TextBlock.h"

namespace {

// Files whose bytes the check before the swap does not keep. At 1M entries
// (74 MB) a third less peak memory than the whole text, in the same time.
std::atomic<std::size_t> piecesFrom{static_cast<std::size_t>(kComparedBytesUpTo) + 1};
// A MiB: a piece and its lines are still in the cache when they are
// matched; each of the two halves reads through two such buffers.
std::atomic<std::size_t> wideFrom{UINT32_MAX};
std::atomic<std::size_t> pieceBytes{std::size_t{1} << 20};

// One buffer and the lines cut from it.
struct Piece {
    std::unique_ptr<TextBlock> text;
    PieceLines lines;
    std::size_t used = 0;    // bytes of its whole lines; the rest goes on to the next piece
    std::uint64_t read = 0;  // bytes read into it (not those carried over)
    bool end = false;        // nothing comes after it
    bool nul = false;
    bool written = true;
};

// Where the whole lines of p[0, n) end: after the last line end, a CR last
// being maybe the first half of a CR LF. 0: no whole line yet.
std::size_t WholeLinesEnd(const char* p, std::size_t n) {
    if (n > 0 && p[n - 1] == '\r') --n;
    while (n > 0 && p[n - 1] != '\n' && p[n - 1] != '\r') --n;
    return n;
}

// Whether the lines stand back to back in p[0, n), each with CR LF after it.
bool BackToBack(const std::vector<std::string_view>& lines, const char* p, std::size_t n) {
    const char* at = p;
    const char* const end = p + n;
    for (const std::string_view line : lines) {
        if (line.data() != at || static_cast<std::size_t>(end - at) < line.size() + 2) return false;
        at += line.size();
        if (at[0] != '\r' || at[1] != '\n') return false;
        at += 2;
    }
    return at == end;
}

// The next piece: what the last one left of its last line, then as much as
// fits, read; its whole lines cut.
void Fill(Piece& next, const Piece* last, const ReadSome& read) {
    const std::string_view carried = last ? last->text->View().substr(last->used) : std::string_view();
    const std::size_t room = std::max(PieceBytes(), carried.size() * 2);
    if (!next.text || next.text->capacity() < room) next.text = std::make_unique<TextBlock>(room);
    TextBlock& t = *next.text;
    if (!carried.empty()) std::memcpy(t.data(), carried.data(), carried.size());
    std::size_t size = carried.size();
    next.read = 0;
    next.end = false;
    for (;;) {
        while (size < t.capacity()) {
            const std::size_t got = read(t.data() + size, t.capacity() - size);
            if (got == 0) {
                next.end = true;
                break;
            }
            size += got;
            next.read += got;
        }
        t.SetSize(size);
        next.used = next.end ? size : WholeLinesEnd(t.data(), size);
        if (next.used > 0 || next.end) break;
        t.Grow(t.capacity() * 2);  // a line longer than the piece
    }
    next.lines.lines.clear();
    const std::string_view whole(t.data(), next.used);
    next.nul = CutLineViews(whole, next.lines.lines);
    next.end = next.end || next.nul;
    next.written = BackToBack(next.lines.lines, whole.data(), whole.size());
}

}  // namespace

std::size_t PiecesFrom() noexcept { return piecesFrom.load(std::memory_order_relaxed); }
void SetPiecesFrom(std::size_t bytes) noexcept { piecesFrom.store(bytes, std::memory_order_relaxed); }
std::size_t WideFrom() noexcept { return wideFrom.load(std::memory_order_relaxed); }
void SetWideFrom(std::size_t bytes) noexcept { wideFrom.store(bytes, std::memory_order_relaxed); }
std::size_t PieceBytes() noexcept { return pieceBytes.load(std::memory_order_relaxed); }
void SetPieceBytes(std::size_t bytes) noexcept { pieceBytes.store(std::max<std::size_t>(bytes, 1), std::memory_order_relaxed); }

namespace {

// Line ends in a text, counted sixteen bytes at a time in a vector where
// the processor has SSE2, else eight in a word: a byte's mark is added
// into its own byte, and the bytes summed before one can overflow (a call
// per word to count bits costs more than the rest).
struct LineEndCounts {
    std::size_t feeds = 0;     // LF
    std::size_t returns = 0;   // CR
    std::size_t pairs = 0;     // CR LF
    bool nul = false;
    bool crLast = false;       // the last byte looked at was a CR

    void Count(const char* p, std::size_t n) {
        std::size_t i = CountWide(p, n);
        if constexpr (std::endian::native == std::endian::little) {
            while (i + 8 <= n) {
                std::uint64_t lf = 0, cr = 0, pair = 0, zero = 0;
                for (int k = 0; k < 255 && i + 8 <= n; ++k, i += 8) {
                    std::uint64_t word;
                    std::memcpy(&word, p + i, 8);
                    const std::uint64_t isLf = ZeroBytes(word ^ (kOnes * '\n'));
                    const std::uint64_t isCr = ZeroBytes(word ^ (kOnes * '\r'));
                    zero |= ZeroBytes(word);
                    lf += isLf >> 7;
                    cr += isCr >> 7;
                    // A CR's mark one byte up is where the LF after it stands.
                    pair += (((isCr << 8) & isLf) >> 7) | (crLast && (isLf & 0x80) != 0);
                    crLast = (isCr >> 63) != 0;
                }
                feeds += SumOfBytes(lf);
                returns += SumOfBytes(cr);
                pairs += SumOfBytes(pair);
                nul = nul || zero != 0;
            }
        }
        for (; i < n; ++i) {
            feeds += p[i] == '\n';
            returns += p[i] == '\r';
            pairs += crLast && p[i] == '\n';
            nul = nul || p[i] == '\0';
            crLast = p[i] == '\r';
        }
    }

private:
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte that matches takes one from its own
    // counter byte (a match is -1), the counters summed before one can wrap.
    // Returns where the bytes left start.
    std::size_t CountWide(const char* p, std::size_t n) {
        const __m128i lfs = _mm_set1_epi8('\n'), crs = _mm_set1_epi8('\r'), none = _mm_setzero_si128();
        // The CR marks of the last 16 bytes: the last one comes first in the next.
        __m128i lastCr = _mm_slli_si128(_mm_cvtsi32_si128(crLast ? 0xFF : 0), 15);
        std::size_t i = 0;
        while (i + 16 <= n) {
            __m128i lf = none, cr = none, pair = none, zero = none;
            for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const __m128i isLf = _mm_cmpeq_epi8(v, lfs);
                const __m128i isCr = _mm_cmpeq_epi8(v, crs);
                const __m128i crBefore = _mm_or_si128(_mm_slli_si128(isCr, 1), _mm_srli_si128(lastCr, 15));
                lf = _mm_sub_epi8(lf, isLf);
                cr = _mm_sub_epi8(cr, isCr);
                pair = _mm_sub_epi8(pair, _mm_and_si128(isLf, crBefore));
                zero = _mm_or_si128(zero, _mm_cmpeq_epi8(v, none));
                lastCr = isCr;
            }
            feeds += SumOfCounters(lf);
            returns += SumOfCounters(cr);
            pairs += SumOfCounters(pair);
            nul = nul || _mm_movemask_epi8(zero) != 0;
        }
        crLast = (_mm_movemask_epi8(lastCr) & 0x8000) != 0;
        return i;
    }
    static std::size_t SumOfCounters(__m128i x) noexcept {
        const __m128i sums = _mm_sad_epu8(x, _mm_setzero_si128());  // two sums of eight bytes
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#else
    std::size_t CountWide(const char*, std::size_t) { return 0; }
#endif
    static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    static constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // The high bit of every zero byte set, and no other bit: exact, no
    // borrow from one byte into the next.
    static std::uint64_t ZeroBytes(std::uint64_t x) noexcept { return ~(((x & kLow7) + kLow7) | x | kLow7); }
    static std::size_t SumOfBytes(std::uint64_t x) noexcept {
        constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFULL;
        x = (x & kEven) + ((x >> 8) & kEven);  // four sums of two bytes, 16 bits each
        return static_cast<std::size_t>((x * 0x0001000100010001ULL) >> 48);
    }
};

}  // namespace

DataShape ScanData(const DataBytes& bytes) {
    DataShape shape;
    LineEndCounts ends;
    char last = '\n';
    const std::size_t room = PieceBytes();
    const std::unique_ptr<char[]> buffer(bytes.read ? new char[room] : nullptr);
    for (std::size_t at = 0;;) {
        const char* p = buffer.get();
        std::size_t got = 0;
        if (bytes.read) {
            got = bytes.read(buffer.get(), room);
        } else {
            p = bytes.held.data() + at;
            got = std::min(room, bytes.held.size() - at);
        }
        if (got == 0) break;
        at += got;
        ends.Count(p, got);
        shape.bytes += got;
        last = p[got - 1];
        // Reading stops at a NUL byte: the rest is never looked at.
        if (ends.nul) {
            shape.cutAtNul = true;
            shape.written = false;
            return shape;
        }
    }
    // Every line end a CR LF, and one after the last line.
    shape.written = ends.feeds == ends.pairs && ends.returns == ends.pairs && last == '\n';
    shape.lines = shape.written ? ends.feeds : 0;
    return shape;
}

namespace {

// What one piece of `bytes` adds to the shape of the pass.
DataShape ShapeOf(const PieceLines& piece, std::uint64_t bytes, bool nul, bool written) {
    std::uint64_t lineBytes = 0;
    for (const std::string_view line : piece.lines) lineBytes += line.size();
    return {bytes, piece.lines.size(), lineBytes, nul, written};
}

// The pieces of a text held whole: windows into it, each up to the last
// line end within about PieceBytes(), cut where they stand.
DataShape ForEachHeldPiece(std::string_view text, bool startsFile, const std::function<void(const PieceLines&)>& take) {
    DataShape shape;
    PieceLines piece;
    for (std::size_t at = 0, k = 0;; ++k) {
        std::size_t end = text.size();
        for (std::size_t window = PieceBytes(); text.size() - at > window; window *= 2) {
            const std::size_t whole = WholeLinesEnd(text.data() + at, window);
            if (whole > 0) {
                end = at + whole;
                break;
            }
        }
        const std::string_view part = text.substr(at, end - at);
        piece.lines.clear();
        piece.first = startsFile && k == 0;
        const bool nul = CutLineViews(part, piece.lines);
        shape.Add(ShapeOf(piece, part.size(), nul, !nul && BackToBack(piece.lines, part.data(), part.size())));
        take(piece);
        if (nul || end == text.size()) return shape;
        at = end;
    }
}

}  // namespace

DataShape ForEachDataPiece(const DataBytes& bytes, bool startsFile,
                           const std::function<void(const PieceLines&)>& take) {
    if (!bytes.read) return ForEachHeldPiece(bytes.held, startsFile, take);
    const ReadSome& read = bytes.read;
    Piece pieces[2];
    DataShape shape;
    const Piece* last = nullptr;
    for (std::size_t k = 0;; ++k) {
        Piece& now = pieces[k % 2];
        Fill(now, last, read);
        now.lines.first = startsFile && k == 0;
        shape.Add(ShapeOf(now.lines, now.read, now.nul, now.written));
        take(now.lines);
        if (now.end) return shape;
        last = &now;
    }
}

std::uint64_t NextLineStart(const std::function<std::size_t(std::uint64_t at, char* to, std::size_t n)>& readAt,
                            std::uint64_t from, std::uint64_t end) {
    char window[4096];
    for (std::uint64_t at = from; at < end;) {
        const std::size_t got = readAt(at, window, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, end - at)));
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            if (window[i] == '\n') return at + i + 1;
            if (window[i] != '\r') continue;
            // A CR, and an LF after it, end one line.
            char next = 0;
            if (i + 1 < got) next = window[i + 1];
            else if (at + i + 1 < end && readAt(at + i + 1, &next, 1) != 1) next = 0;
            return at + i + 1 + (next == '\n' ? 1 : 0);
        }
        at += got;
    }
    return end;
}
