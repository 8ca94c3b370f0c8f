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

inline std::vector<std::string> ScanMerge(const std::vector<std::string>& upd, const std::vector<std::string>& dat) {
    const std::string bom = "\xEF\xBB\xBF";
    const auto withoutBom = [&](const std::string& line, std::size_t i) {
        return i == 0 && line.compare(0, bom.size(), bom) == 0 ? std::string_view(line).substr(bom.size())
                                                               : std::string_view(line);
    };
    std::vector<std::string> keys, values, tails;
    std::vector<bool> separator;
    for (std::size_t i = 0; i < upd.size(); ++i) {
        const auto f = SplitFieldViews(withoutBom(upd[i], i));
        if (f.size() == 2) throw EStringListError(2);
        keys.emplace_back(f[0]);
        values.emplace_back(f.size() > 1 ? f[1] : std::string_view());
        tails.emplace_back(f.size() > 2 ? f[2] : std::string_view());
        separator.push_back(f.size() == 1 && f[0].substr(0, 3) == "---");
    }
    for (std::size_t i = 0; i < dat.size(); ++i) {
        const auto f = SplitFieldViews(withoutBom(dat[i], i));
        std::size_t k = 0;
        while (k < keys.size() && keys[k] != f[0]) ++k;
        if (k == keys.size()) {
            k = 0;
            while (k < keys.size() && !KeysEqual(f[0], keys[k])) ++k;
        }
        if (k < keys.size() && !separator[k]) values[k] = std::string(f.size() > 1 ? f[1] : std::string_view());
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string l = keys[i] + (values[i].empty() ? "" : ",") + values[i] + "," + tails[i];
        if (l.compare(0, 3, "---") == 0 && l.back() == ',') l.pop_back();
        out.push_back(i == 0 && withoutBom(upd[0], 0).size() != upd[0].size() ? bom + l : l);
    }
    return out;
}
