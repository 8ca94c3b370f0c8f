#include "engine/LineFiles.h"

std::vector<std::string> ParseLines(std::string_view bytes, bool* cutAtNul) {
    std::vector<std::string> lines;
    if (cutAtNul) *cutAtNul = false;
    const std::size_t n = bytes.size();
    std::size_t pos = 0;
    // The end of the content counts as a NUL byte.
    while (pos < n && bytes[pos] != '\0') {
        std::size_t end = pos;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != '\0') ++end;
        lines.emplace_back(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < n && bytes[pos] == '\r') ++pos;
        if (pos < n && bytes[pos] == '\n') ++pos;
    }
    if (cutAtNul && pos < n) *cutAtNul = true;  // stopped on a NUL before the end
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
    bool cut = false;
    std::vector<std::string> lines = ParseLines(ReadWholeFile(name), &cut);
    list.Assign(std::move(lines));
    return cut;
}

void WriteLines(const std::string& name, const TStringList& list) {
    ReplaceWholeFile(name, JoinLines(list));
}

std::vector<std::string_view> SplitFieldViews(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t p = line.find(',');
        if (p == std::string_view::npos) break;
        fields.push_back(line.substr(0, p));
        line.remove_prefix(p + 1);
    }
    fields.push_back(line);  // the rest, even if empty
    return fields;
}

TStringList SplitFields(std::string_view line) {
    TStringList fields;
    for (std::string_view f : SplitFieldViews(line)) fields.Add(std::string(f));
    return fields;
}
