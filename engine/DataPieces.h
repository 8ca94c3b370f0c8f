// kqz.dat read and cut a piece at a time: a big one's text never stands
// whole in memory, and the few buffers it passes through are used again
// and again (fresh memory costs the kernel a cleared page each); a small
// one's held text is cut where it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

// Files at least this large are not held whole but read again a piece at
// a time (by default, those larger than the bytes the check before the
// swap keeps). For tests.
std::size_t PiecesFrom() noexcept;
void SetPiecesFrom(std::size_t bytes) noexcept;
// The values taken are kept with word offsets, not 32-bit ones, where
// their text is larger than this (by default, where 32 bits cannot count
// it). For tests, which cannot make files of 4 GiB.
std::size_t WideFrom() noexcept;
void SetWideFrom(std::size_t bytes) noexcept;
// About how many bytes a piece holds (a longer line makes its piece
// longer). For tests.
std::size_t PieceBytes() noexcept;
void SetPieceBytes(std::size_t bytes) noexcept;

// Up to n bytes at `to`, 0 at the end.
using ReadSome = std::function<std::size_t(char* to, std::size_t n)>;

// A file's bytes: read through `read`, or, where they stand in memory
// already (`held`, a NUL byte after them), taken where they stand: no
// buffer, no copy.
struct DataBytes {
    ReadSome read;
    std::string_view held;
    DataBytes(ReadSome from) : read(std::move(from)) {}  // NOLINT: a reader is such bytes
    static DataBytes Held(std::string_view text) {
        DataBytes bytes{ReadSome()};
        bytes.held = text;
        return bytes;
    }
};

// What one pass over the whole file saw.
struct DataShape {
    std::uint64_t bytes = 0;  // read in all
    std::size_t lines = 0;
    std::uint64_t lineBytes = 0;  // of the lines, without their ends (where cut)
    bool cutAtNul = false;    // a NUL byte ended the text there
    bool written = true;      // every line ends in CR LF: the writing form

    // What a pass over the bytes after these saw, added.
    void Add(const DataShape& later) noexcept {
        bytes += later.bytes;
        lines += later.lines;
        lineBytes += later.lineBytes;
        cutAtNul = cutAtNul || later.cutAtNul;
        written = written && later.written;
    }
};

// What ForEachDataPiece would see, without cutting a line: a pass over the
// bytes, a piece at a time through one buffer or where they are held
// (lines counted only where every line ends in CR LF).
DataShape ScanData(const DataBytes& bytes);

// The whole lines of one piece: views into its buffer (or the held text),
// valid until the call that is given them returns. `first`: the piece starts the file.
struct PieceLines {
    std::vector<std::string_view> lines;
    bool first = false;
    std::string_view View(int i) const noexcept { return lines[static_cast<std::size_t>(i)]; }
};

// Reads all the bytes give, a piece at a time, and calls take(piece)
// with each piece's lines in order, as the reading rule cuts the whole
// text (a line end split between two pieces is one). Stops at a NUL byte.
// `startsFile`: the bytes start the file (its first line may carry a
// byte-order mark). What read or take raises goes through.
DataShape ForEachDataPiece(const DataBytes& bytes, bool startsFile,
                           const std::function<void(const PieceLines&)>& take);

// Where the line after `from` starts: after the first line end at or past
// it, or `end`; `readAt` reads the file's bytes from an offset.
std::uint64_t NextLineStart(const std::function<std::size_t(std::uint64_t at, char* to, std::size_t n)>& readAt,
                            std::uint64_t from, std::uint64_t end);
