// The merge as first designed, the one yardstick for the key index in the
// tests, the fuzzer and the benchmark: each data line scans the update keys
// from the start, for the first with the very same bytes, else for the
// first that the pairwise comparison calls equal. A separator (an update
// line of dashes with no comma) takes no value. An update line with exactly
// one comma raises the list-index error, as the run does. A UTF-8
// byte-order mark before either file's first line is no part of its key;
// the update file's stays in front of the first new line.
#pragma once

#include <string>
#include <vector>

#include "engine/LineFiles.h"
#include "framework/keys/Keys.h"

// One update entry as the merge decides it.
struct ScannedEntry {
    std::string key, value, tail;
    bool comma = false;      // the update line has one (and so two)
    bool separator = false;  // dashes first, no comma
};

inline std::string_view WithoutFirstBom(const std::string& line, std::size_t i) {
    const std::string_view bom = "\xEF\xBB\xBF";
    return i == 0 && std::string_view(line).substr(0, bom.size()) == bom ? std::string_view(line).substr(bom.size())
                                                                        : std::string_view(line);
}

inline std::vector<ScannedEntry> ScanEntries(const std::vector<std::string>& upd, const std::vector<std::string>& dat) {
    std::vector<ScannedEntry> e;
    for (std::size_t i = 0; i < upd.size(); ++i) {
        const auto f = SplitFieldViews(WithoutFirstBom(upd[i], i));
        if (f.size() == 2) throw EStringListError(2);
        e.push_back({std::string(f[0]), std::string(f.size() > 1 ? f[1] : std::string_view()),
                     std::string(f.size() > 2 ? f[2] : std::string_view()), f.size() > 1,
                     f.size() == 1 && f[0].substr(0, 3) == "---"});
    }
    for (std::size_t i = 0; i < dat.size(); ++i) {
        const auto f = SplitFieldViews(WithoutFirstBom(dat[i], i));
        std::size_t k = 0;
        while (k < e.size() && e[k].key != f[0]) ++k;
        if (k == e.size()) {
            k = 0;
            while (k < e.size() && !KeysEqual(f[0], e[k].key)) ++k;
        }
        if (k < e.size() && !e[k].separator) e[k].value = std::string(f.size() > 1 ? f[1] : std::string_view());
    }
    return e;
}

// The new lines: key, value and description with both commas where the
// update line has commas; key, the value if any, and one comma where it has
// none. A line that starts with dashes loses a trailing comma.
inline std::vector<std::string> ScanMerge(const std::vector<std::string>& upd, const std::vector<std::string>& dat) {
    std::vector<std::string> out;
    for (const ScannedEntry& e : ScanEntries(upd, dat)) {
        std::string l = e.key;
        if (e.comma || !e.value.empty()) l += "," + e.value;
        l += "," + e.tail;
        if (l.compare(0, 3, "---") == 0 && l.back() == ',') l.pop_back();
        out.push_back(out.empty() && WithoutFirstBom(upd[0], 0).size() != upd[0].size() ? "\xEF\xBB\xBF" + l : l);
    }
    return out;
}
