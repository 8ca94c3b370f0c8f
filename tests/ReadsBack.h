// What a rebuilt kqz.dat must guarantee, checked by reading it back rather
// than by building the lines again: read with the program's own reading
// rule, each line gives its update entry's key, the value the merge decided
// and the update's description; a separator comes back as itself.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LineFiles.h"
#include "reference/ScanMerge.h"

// "" where the written lines read back as the entries, else the first
// difference. `bom`: the update file starts with a byte-order mark, which
// must lead the first written line.
inline std::string ReadsBackAs(const std::vector<ScannedEntry>& want, const std::vector<std::string>& written,
                               bool bom) {
    if (written.size() != want.size())
        return "lines: " + std::to_string(written.size()) + ", entries: " + std::to_string(want.size());
    const std::string_view mark = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::string_view line = written[i];
        if (i == 0 && bom) {
            if (line.substr(0, mark.size()) != mark) return "line 1 lost the byte-order mark";
            line.remove_prefix(mark.size());
        }
        const std::string at = "line " + std::to_string(i + 1) + " \"" + written[i] + "\": ";
        const ScannedEntry& e = want[i];
        if (e.separator) {
            if (line != e.key) return at + "not the separator " + e.key;
            continue;
        }
        const auto f = SplitFieldViews(line);
        const std::string_view value = f.size() > 1 ? f[1] : std::string_view();
        const std::string_view tail = f.size() > 2 ? f[2] : std::string_view();
        if (f[0] != e.key) return at + "key, not " + e.key;
        if (value != e.value) return at + "value \"" + std::string(value) + "\", not \"" + e.value + "\"";
        if (tail != e.tail) return at + "description, not \"" + e.tail + "\"";
    }
    return "";
}

// Whether a second run on what the first wrote must change nothing. Keys
// that the update names once must: each line goes back to its own entry.
// A key named twice with the same bytes sends all its lines to its first
// entry, the later winning; unless that entry is a separator (it takes no
// value), a second run keeps it only where every line of the key reads
// back the first one's value (a separator's line as no value).
inline bool SecondRunMustKeep(const std::vector<ScannedEntry>& entries) {
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ScannedEntry& e = entries[i];
        const auto [at, added] = first.emplace(e.key, i);
        const ScannedEntry& f = entries[at->second];
        if (!added && !f.separator && (e.separator ? std::string() : e.value) != f.value) return false;
    }
    return true;
}
