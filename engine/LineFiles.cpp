#include "engine/LineFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/LineEnds.h"
#include "framework/files/Files.h"

namespace {

// The reading rule where no vector scan is there (a 32-bit build, which
// may not assume SSE2). The text must be followed by a NUL byte (as a
// TextBlock is): strcspn stops at CR, LF and NUL alike.
constexpr std::size_t kInlineScan = 2;

template <class Take>
bool ForEachLineByCalls(std::string_view text, Take&& take) {
    const std::size_t n = text.size();
    const char* const p = text.data();
    std::size_t pos = 0;
    // The end of the content counts as a NUL byte.
    while (pos < n && p[pos] != '\0') {
        // Short lines end within a few bytes: looked at here; the rest of a
        // longer one is left to strcspn, which costs a call to set up.
        std::size_t end = pos;
        const std::size_t near = std::min(n, pos + kInlineScan);
        while (end < near && p[end] != '\r' && p[end] != '\n' && p[end] != '\0') ++end;
        if (end == near && end < n) end += std::strcspn(p + end, "\r\n");
        take(text.substr(pos, end - pos));
        pos = end;
        if (pos < n && p[pos] == '\r') ++pos;
        if (pos < n && p[pos] == '\n') ++pos;
    }
    return pos < n;  // stopped on a NUL before the end
}

// Calls take(line) for every line of the reading rule; returns true when a
// NUL byte stopped it before the end. 1M update lines (77 MB): strcspn
// 14 ms, the vector scans 6 ms, a plain loop 25 ms.
template <class Take>
bool ForEachLine(std::string_view text, Take&& take) {
    const LineScan scan = BestLineScan();
    if (scan == LineScan::kPlain) return ForEachLineByCalls(text, take);
    return ForEachLineScanned(scan, text, take);
}

// How many lines the reading rule could find, at most: a line ends at every
// LF and at every CR not followed by one. Reads text[n] (the NUL after it).
// One branch-free pass the compiler can run many bytes at a time, where
// cutting the lines stops at each.
std::size_t CountLineEnds(const char* text, std::size_t n) {
    std::size_t ends = 0;
    for (std::size_t i = 0; i < n; ++i)
        ends += static_cast<std::size_t>((text[i] == '\n') | ((text[i] == '\r') & (text[i + 1] != '\n')));
    return ends;
}

}  // namespace

std::vector<std::string> ParseLines(std::string_view bytes, bool* cutAtNul) {
    TextBlock text(bytes.size());
    std::memcpy(text.data(), bytes.data(), bytes.size());
    text.SetSize(bytes.size());
    std::vector<std::string> lines;
    const bool cut = ForEachLine(text.View(), [&](std::string_view line) { lines.emplace_back(line); });
    if (cutAtNul) *cutAtNul = cut;
    return lines;
}

std::string JoinLines(const TStringList& list) {
    std::size_t total = 0;
    for (const auto& line : list) total += line.size() + 2;
    std::string bytes;
    bytes.reserve(total);
    for (const auto& line : list) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

bool LooksLikeUtf16(std::string_view head) {
    if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") return true;
    const std::size_t n = std::min<std::size_t>(head.size(), 64) & ~std::size_t{1};
    if (n < 8) return false;
    bool little = true, big = true;  // the zero as the high byte after, or before, each low one
    for (std::size_t i = 0; i < n; i += 2) {
        little = little && head[i] != '\0' && head[i + 1] == '\0';
        big = big && head[i] == '\0' && head[i + 1] != '\0';
    }
    return little || big;
}

bool ReadLines(const std::string& name, TStringList& list, FileAsRead* asRead) {
    return CutLines(ReadWholeFile(name, asRead), list);
}

bool CutLines(const SharedText& text, TStringList& list) {
    // The lines stay views into the file's bytes: no copy per line. Counted
    // first, so the list is made at its size once (a NUL may end it sooner).
    TStringList fresh;
    fresh.Share(text);
    fresh.Reserve(CountLineEnds(text->data(), text->size()) + 1);
    const bool cut = ForEachLine(text->View(), [&](std::string_view line) { fresh.AddShared(line); });
    list = std::move(fresh);
    return cut;
}

bool CutLineViews(std::string_view text, std::vector<std::string_view>& lines) {
    // Not counted first: the list is used again for every piece and has its
    // room after the first.
    return ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
}

void WriteLines(const std::string& name, const TStringList& list, const ReplaceRules& rules) {
    // A list still in its written form (as read from a CR LF file) goes out
    // as it stands.
    if (const auto written = list.BackToBack("\r\n")) {
        ReplaceWholeFile(name, *written, rules);
        return;
    }
    WriteLinesFrom(
        name, static_cast<std::size_t>(list.Count()),
        [&list](std::size_t i, const auto& put) { put(list.View(static_cast<int>(i))); }, rules);
}

std::vector<std::string_view> SplitFieldViews(std::string_view line) {
    std::vector<std::string_view> fields;
    FieldCutter cut(line);
    for (std::string_view field; cut.Next(field);) fields.push_back(field);
    return fields;
}

TStringList SplitFields(std::string_view line) {
    TStringList fields;
    for (std::string_view f : SplitFieldViews(line)) fields.Add(std::string(f));
    return fields;
}
