#include "engine/UpdateLines.h"

#include <string_view>

#include "engine/Background.h"
#include "engine/DataPieces.h"
#include "engine/KeyInLine.h"
#include "engine/LineFiles.h"
#include "engine/Update.h"

namespace {

constexpr std::string_view kNoText("", 0);

// The update lines [first, last) cut into fields: key and description go
// to set(i, key, description). Returns the bytes of their values.
template <class Set>
std::size_t CutUpdateLines(std::size_t first, std::size_t last, std::vector<char>& separators, Set set) {
    std::size_t valueBytes = 0;
    for (std::size_t i = first; i < last; ++i) {
        const std::string_view raw = UpdList.View(static_cast<int>(i));
        const std::string_view line = i == 0 ? WithoutBom(raw) : raw;
        FieldCutter cut(line);
        std::string_view key, value, tail = kNoText;
        cut.Next(key);
        const bool comma = cut.Next(value);
        // A line with a value but no description has no field 2.
        if (comma && !cut.Next(tail)) throw EBadLineError(UpdFileName, static_cast<long long>(i) + 1, line);
        set(i, key, tail);
        valueBytes += value.size();
        separators[i] = IsSeparatorLine(key, comma);
    }
    return valueBytes;
}

// Whether an update line names a key: one of blanks and tabs only, or a
// separator, names none.
bool NamesKey(std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) return false;
    const std::size_t comma = line.find(',');
    return !IsSeparatorLine(line.substr(0, comma), comma != std::string_view::npos);
}

}  // namespace

// Key and description of every update line, as views into UpdList's text;
// the values follow once the data file's are known. A big run cuts the two
// halves at once. Sets the run's separators and the bytes of the update
// file's values.
void IndexUpdateLines(RunState& run) {
    const std::size_t n = static_cast<std::size_t>(UpdList.Count());
    for (TStringList* list : {&KeyList, &TailList}) list->Share(UpdList);
    std::vector<char>& separators = run.separators;
    separators.assign(n, 0);
    run.updateBom = n > 0 && StartsWithBom(UpdList.View(0));
    // A text beyond 32-bit offsets: in order, as views.
    if (!KeyList.PartsFit() || run.updBytes > WideFrom()) {
        KeyList.Reserve(n);
        TailList.Reserve(n);
        const auto add = [](std::size_t, std::string_view key, std::string_view tail) {
            KeyList.AddShared(key);
            TailList.AddShared(tail);
        };
        const std::size_t first = CutUpdateLines(0, n / 2, separators, add);
        run.updValueBytes = {first + CutUpdateLines(n / 2, n, separators, add), first};
        return;
    }
    KeyList.Parts(n);
    TailList.Parts(n);
    const auto set = [](std::size_t i, std::string_view key, std::string_view tail) {
        KeyList.SetShared(i, key);
        TailList.SetShared(i, tail);
    };
    std::size_t second = 0;
    Background later(run.threaded, [&] { second = CutUpdateLines(n / 2, n, separators, set); });
    const std::size_t first = CutUpdateLines(0, n / 2, separators, set);
    later.Join();
    run.updValueBytes = {first + second, first};
}

// Whether an update line names a key. An update without (empty, Notepad's
// empty file that is just a byte-order mark, separators and blank lines)
// would leave kqz.dat no value, and the next update would back that up
// over the user's values.
bool HasEntries() {
    for (int i = 0; i < UpdList.Count(); ++i)
        if (NamesKey(i == 0 ? WithoutBom(UpdList.View(0)) : UpdList.View(i))) return true;
    return false;
}

// The update's entries: its lines but separators and empty lines.
std::size_t Entries(const std::vector<char>& separators) {
    std::size_t entries = 0;
    for (int i = 0; i < KeyList.Count(); ++i)
        entries += !separators[static_cast<std::size_t>(i)] && !KeyInLine(KeyList.View(i)).IsEmptyLine();
    return entries;
}
