// Line files: bytes <-> lines, and a line cut into comma-separated fields.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/StringList.h"
#include "framework/files/Files.h"

// Reading rule: CR LF, lone LF and lone CR each end a line; a NUL byte ends
// the text. Returns the lines; sets *cutAtNul when a NUL byte cut the text.
// The rule as a plain function, for the tests and fuzzers: the program
// reads through ReadLines.
std::vector<std::string> ParseLines(std::string_view bytes, bool* cutAtNul = nullptr);

// An editor may put a UTF-8 byte-order mark before the first line. It is no
// part of the first key: it takes no part in matching, and it is written
// back where it stood.
constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);
inline bool StartsWithBom(std::string_view line) { return line.substr(0, kUtf8Bom.size()) == kUtf8Bom; }
inline std::string_view WithoutBom(std::string_view firstLine) {
    return StartsWithBom(firstLine) ? firstLine.substr(kUtf8Bom.size()) : firstLine;
}

// Whether a file's first bytes are UTF-16 text (Notepad's "Unicode"): its
// byte-order mark, or a zero at every second place and none between, over
// at least four characters. Such a file is refused as one with a NUL byte,
// but told for what it is.
bool LooksLikeUtf16(std::string_view head);

// Writing rule: every line followed by CR LF. For the tests and fuzzers: the
// program writes through WriteLines.
std::string JoinLines(const TStringList& list);

// Fills `list` with the file's lines (the old content stays if this raises).
// Returns true when a NUL byte cut the text short. With `asRead`, notes the
// file as read, for its replace to check (ReadWholeFile).
bool ReadLines(const std::string& name, TStringList& list, FileAsRead* asRead = nullptr);
// The same for a file's text as read: its lines, views into it.
bool CutLines(const SharedText& text, TStringList& list);
// The lines of `text` added to `lines`, views into it; true when a NUL
// byte cut it short. The text ends in a line end, or a NUL byte follows it.
bool CutLineViews(std::string_view text, std::vector<std::string_view>& lines);

// Replaces the file with the lines in the writing form, atomically, under
// the rules given (ReplaceWholeFile).
void WriteLines(const std::string& name, const TStringList& list, const ReplaceRules& rules = {});

// The same for `count` lines that are made as they are written: line i is
// the pieces putLine(i, put) gives put(piece), in order. They go out a chunk
// at a time, so the lines never stand whole in memory.
template <class PutLine>
void WriteLinesFrom(const std::string& name, std::size_t count, PutLine&& putLine, const ReplaceRules& rules = {}) {
    ReplaceWholeFileWith(
        name,
        [&](FileOut& out) {
            const auto put = [&out](std::string_view piece) { out.Put(piece); };
            for (std::size_t i = 0; i < count; ++i) {
                putLine(i, put);
                out.Put("\r\n");
            }
        },
        rules);
}

// Cuts a line at every comma, one field at a time and without copying: n
// commas give n + 1 fields, none trimmed.
class FieldCutter {
public:
    explicit FieldCutter(std::string_view line) noexcept : rest_(line) {}
    // The next field; false once the last one has been given.
    bool Next(std::string_view& field) noexcept {
        if (done_) return false;
        const std::size_t comma = FindComma(rest_);
        if (comma == rest_.size()) {
            field = rest_;  // the rest, even if empty
            done_ = true;
        } else {
            field = rest_.substr(0, comma);
            rest_.remove_prefix(comma + 1);
        }
        return true;
    }

private:
    // Where the first comma is, else the size. Fields are short: eight bytes
    // at a time in a word beat a library call per field.
    static std::size_t FindComma(std::string_view s) noexcept {
        std::size_t i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            for (; i + 8 <= s.size(); i += 8) {
                std::uint64_t word;
                std::memcpy(&word, s.data() + i, 8);
                const std::uint64_t x = word ^ (ones * ',');  // a comma becomes a zero byte
                if (const std::uint64_t zero = (x - ones) & ~x & highs)
                    return i + static_cast<std::size_t>(std::countr_zero(zero) >> 3);
            }
        }
        while (i < s.size() && s[i] != ',') ++i;
        return i;
    }

    std::string_view rest_;
    bool done_ = false;
};

// Every field of a line, as FieldCutter gives them: for the tests and the
// fuzzer, which check the cutter against them; the program cuts in place.
std::vector<std::string_view> SplitFieldViews(std::string_view line);
TStringList SplitFields(std::string_view line);
