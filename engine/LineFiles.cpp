#include "engine/LineFiles.h"

#include <memory>

#include "framework/Files.h"
#include "framework/System.h"

namespace {

// Calls take(line) for every line of the reading rule; returns true when a
// NUL byte stopped it before the end.
template <class Take>
bool ForEachLine(std::string_view bytes, Take&& take) {
    const std::size_t n = bytes.size();
    const char* const p = bytes.data();
    std::size_t pos = 0;
    // The end of the content counts as a NUL byte.
    while (pos < n && p[pos] != '\0') {
        std::size_t end = pos;
        while (end < n && p[end] != '\r' && p[end] != '\n' && p[end] != '\0') ++end;
        take(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < n && p[pos] == '\r') ++pos;
        if (pos < n && p[pos] == '\n') ++pos;
    }
    return pos < n;  // stopped on a NUL before the end
}

}  // namespace

std::vector<std::string> ParseLines(std::string_view bytes, bool* cutAtNul) {
    std::vector<std::string> lines;
    const bool cut = ForEachLine(bytes, [&](std::string_view line) { lines.emplace_back(line); });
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

bool ReadLines(const std::string& name, TStringList& list) {
    // The lines stay views into the file's bytes: no copy per line.
    const auto bytes = std::make_shared<const std::string>(ReadWholeFile(name));
    // Room for the most lines there can be; pages past the real count are
    // never touched.
    std::size_t most = 1;
    for (char c : *bytes) most += (c == '\n') | (c == '\r');
    std::vector<std::string_view> lines;
    lines.reserve(most);
    HintLargeBuffer(lines.data(), lines.capacity() * sizeof(std::string_view));
    const bool cut = ForEachLine(*bytes, [&](std::string_view line) { lines.push_back(line); });
    list.Assign(bytes, std::move(lines));
    return cut;
}

void WriteLines(const std::string& name, const TStringList& list) {
    // A list still in its written form (as read from a CR LF file, or as the
    // update builds it) goes out as it stands.
    if (const auto written = list.BackToBack("\r\n")) {
        ReplaceWholeFile(name, *written);
        return;
    }
    ReplaceWholeFile(name, JoinLines(list));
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
