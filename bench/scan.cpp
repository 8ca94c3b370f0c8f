// The update with the lookup done the slow way, as a yardstick: every data
// line scans the update keys from the start with KeysEqual. Reads and writes
// the same files as the real program, in the current folder.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/LineFiles.h"
#include "engine/Update.h"

int main() {
    try {
        TStringList dat;
        TStringList upd;
        if (ReadLines(DatFileName, dat) || ReadLines(UpdFileName, upd)) return 1;
        std::vector<std::string> keys, values, tails;
        for (const auto& line : upd) {
            const auto f = SplitFieldViews(line);
            keys.emplace_back(f[0]);
            values.emplace_back(f.size() > 1 ? f[1] : std::string_view());
            tails.emplace_back(f.size() > 2 ? f[2] : std::string_view());
        }
        for (const auto& line : dat) {
            const auto f = SplitFieldViews(line);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (KeysEqual(f[0], keys[k])) {
                    values[k].assign(f.size() > 1 ? f[1] : std::string_view());
                    break;
                }
            }
        }
        WriteLines(BackupFileName, dat);
        std::vector<std::string> out;
        out.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            std::string l = keys[i] + (values[i].empty() ? "" : ",") + values[i] + "," + tails[i];
            if (l.compare(0, 3, "---") == 0 && l.back() == ',') l.pop_back();
            out.push_back(std::move(l));
        }
        TStringList result;
        result.Assign(std::move(out));
        WriteLines(DatFileName, result);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
