#include "engine/DataPieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "engine/Background.h"
#include "engine/LineFiles.h"
#include "framework/core/TextBlock.h"

namespace {

// Measured at 1M entries (74 MB): a third less peak memory, but a quarter
// more time on two cores (the match loses its two halves, and the update's
// read no longer overlaps the data file's). Worth it where the whole text
// would crowd the memory, or a 32-bit program's room.
std::atomic<std::size_t> piecesFrom{std::size_t{512} << 20};
// A few MiB: the lines cut on one thread are still in the cache when the
// other matches them.
std::atomic<std::size_t> pieceBytes{std::size_t{4} << 20};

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
    std::memcpy(t.data(), carried.data(), carried.size());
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
    next.lines.first = last == nullptr;
    const std::string_view whole(t.data(), next.used);
    next.nul = CutLineViews(whole, next.lines.lines);
    next.end = next.end || next.nul;
    next.written = BackToBack(next.lines.lines, whole.data(), whole.size());
}

}  // namespace

std::size_t PiecesFrom() noexcept { return piecesFrom.load(std::memory_order_relaxed); }
void SetPiecesFrom(std::size_t bytes) noexcept { piecesFrom.store(bytes, std::memory_order_relaxed); }
std::size_t PieceBytes() noexcept { return pieceBytes.load(std::memory_order_relaxed); }
void SetPieceBytes(std::size_t bytes) noexcept { pieceBytes.store(std::max<std::size_t>(bytes, 1), std::memory_order_relaxed); }

DataShape ScanData(const ReadSome& read) {
    DataShape shape;
    const std::size_t room = PieceBytes();
    const std::unique_ptr<char[]> buffer(new char[room]);
    // Every CR followed by an LF, every LF after a CR: counted in one
    // branch-free pass, the byte before a piece carried over.
    char before = '\n';
    std::size_t unpaired = 0;
    std::size_t lineFeeds = 0;
    for (std::size_t got; (got = read(buffer.get(), room)) > 0;) {
        const char* const p = buffer.get();
        bool nul = false;
        for (std::size_t i = 0; i < got; ++i) {
            unpaired += static_cast<std::size_t>((before == '\r') != (p[i] == '\n'));
            lineFeeds += static_cast<std::size_t>(p[i] == '\n');
            nul |= p[i] == '\0';
            before = p[i];
        }
        shape.bytes += got;
        // Reading stops at a NUL byte: the rest is never looked at.
        if (nul) {
            shape.cutAtNul = true;
            shape.written = false;
            return shape;
        }
    }
    shape.written = unpaired == 0 && before == '\n';
    shape.lines = shape.written ? lineFeeds : 0;
    return shape;
}

DataShape ForEachDataPiece(const ReadSome& read, bool threaded, const std::function<void(const PieceLines&)>& take) {
    Piece pieces[2];
    DataShape shape;
    Fill(pieces[0], nullptr, read);
    for (std::size_t k = 0;; ++k) {
        Piece& now = pieces[k % 2];
        shape.bytes += now.read;
        shape.lines += now.lines.lines.size();
        shape.written = shape.written && now.written;
        shape.cutAtNul = now.nul;
        if (now.end) {
            take(now.lines);
            return shape;
        }
        Background ahead(threaded, [&] { Fill(pieces[(k + 1) % 2], &now, read); });
        take(now.lines);
        ahead.Join();
    }
}
