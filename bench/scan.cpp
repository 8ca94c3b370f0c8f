// The update with the lookup done the slow way, as a yardstick: every data
// line scans the update keys from the start with KeysEqual. Reads and writes
// the same files as the real program, in the current folder.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "reference/ScanMerge.h"

int main() {
    try {
        TStringList dat;
        TStringList upd;
        if (ReadLines(DatFileName, dat) || ReadLines(UpdFileName, upd)) return 1;
        std::vector<std::string> result = ScanMerge(upd.Items(), dat.Items());
        WriteLines(BackupFileName, dat);
        TStringList lines;
        lines.Assign(std::move(result));
        WriteLines(DatFileName, lines);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
