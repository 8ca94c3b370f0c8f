#include "engine/Update.h"

#include <string_view>
#include <unordered_map>

#include "engine/LineFiles.h"

TStringList DatList;
TStringList UpdList;
TStringList KeyList;
TStringList ValueList;
TStringList TailList;
bool LoadFailed = false;

const char* const DatFileName = "kqz.dat";
const char* const UpdFileName = "kqz.upd";
const char* const BackupFileName = "kqz.dat.old";

namespace {

// Field i of a split line; a missing field raises the list-index error.
std::string_view Field(const std::vector<std::string_view>& fields, std::size_t i) {
    if (i >= fields.size()) throw EStringListError(static_cast<long long>(i));
    return fields[i];
}

void IndexUpdateLines() {
    for (const std::string& line : UpdList) {
        const auto f = SplitFieldViews(line);
        std::string_view value;
        if (f.size() < 2) {
            TailList.Add(std::string());
        } else {
            value = f[1];
            TailList.Add(std::string(Field(f, 2)));
        }
        KeyList.Add(std::string(f[0]));
        ValueList.Add(std::string(value));
    }
}

// Same result as scanning KeyList from the start for every data line: the
// first update entry with an equal key takes the value, later data lines win.
void TakeDataValues() {
    std::unordered_map<std::string, int> firstByKey;
    firstByKey.reserve(static_cast<std::size_t>(KeyList.Count()));
    for (int i = 0; i < KeyList.Count(); ++i) firstByKey.emplace(KeySortKey(KeyList[i]), i);

    std::string sortKey;
    for (const std::string& line : DatList) {
        const auto f = SplitFieldViews(line);
        const std::string_view value = f.size() >= 2 ? f[1] : std::string_view();
        sortKey.clear();
        AppendKeySortKey(f[0], sortKey);
        const auto it = firstByKey.find(sortKey);
        if (it != firstByKey.end()) ValueList[it->second].assign(value);
    }
}

void RebuildDataLines() {
    for (int i = 0; i < KeyList.Count(); ++i) {
        std::string line = KeyList[i];
        if (!ValueList[i].empty()) line += ',';
        line += ValueList[i];
        line += ',';
        line += TailList[i];
        // A separator "---" comes back from "---,"; only that trailing comma goes.
        if (line.compare(0, 3, "---") == 0 && line.back() == ',') line.pop_back();
        DatList.Add(std::move(line));
    }
}

}  // namespace

void RunUpdate() {
    bool datCut = false;
    bool updCut = false;
    try {
        datCut = ReadLines(DatFileName, DatList);
        updCut = ReadLines(UpdFileName, UpdList);
    } catch (...) {
        // Any failure to read the inputs is reported by the outcome message.
        LoadFailed = true;
        return;
    }
    // Reading stops at a NUL byte; rewriting would lose the rest for good.
    if (datCut) throw ENulCharError(DatFileName);
    if (updCut) throw ENulCharError(UpdFileName);

    IndexUpdateLines();
    TakeDataValues();

    WriteLines(BackupFileName, DatList);
    DatList.Clear();

    RebuildDataLines();
    WriteLines(DatFileName, DatList);
}
