#include "engine/Update.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/KeyIndex.h"
#include "engine/LineFiles.h"
#include "framework/Prefetch.h"
#include "framework/RunLock.h"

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

constexpr std::string_view kNoText("", 0);

// An editor may put a UTF-8 byte-order mark before the first line. It is no
// part of the first key: it takes no part in matching, and it is written
// back where it stood.
constexpr std::string_view kUtf8Bom("\xEF\xBB\xBF", 3);
bool StartsWithBom(std::string_view line) { return line.substr(0, kUtf8Bom.size()) == kUtf8Bom; }
std::string_view WithoutBom(std::string_view firstLine) {
    return StartsWithBom(firstLine) ? firstLine.substr(kUtf8Bom.size()) : firstLine;
}

// Key and description of every update line, as views into UpdList; the
// values follow once the data file's are known. Returns the bytes of the
// update file's values.
std::size_t IndexUpdateLines() {
    const std::size_t n = static_cast<std::size_t>(UpdList.Count());
    for (TStringList* list : {&KeyList, &TailList}) {
        list->Share(UpdList);
        list->Reserve(n);
    }
    std::size_t valueBytes = 0;
    bool first = true;
    for (const std::string_view line : UpdList) {
        FieldCutter cut(first ? WithoutBom(line) : line);
        first = false;
        std::string_view key, value, tail = kNoText;
        cut.Next(key);
        // A line with a value but no description has no field 2.
        if (cut.Next(value) && !cut.Next(tail)) throw EStringListError(2);
        KeyList.AddShared(key);
        TailList.AddShared(tail);
        valueBytes += value.size();
    }
    return valueBytes;
}

// Whether an update line holds anything. An update without (empty, or
// Notepad's empty file that is just a byte-order mark) would empty kqz.dat,
// and the next update would back that up over the user's values.
bool HasEntries() {
    for (int i = 0; i < UpdList.Count(); ++i)
        if (!(i == 0 ? WithoutBom(UpdList.View(0)) : UpdList.View(i)).empty()) return true;
    return false;
}

// A separator: an update line "---" (or more dashes) with no comma. It
// stays a separator: no data line gives it a value.
bool IsSeparator(std::size_t entry) {
    const std::string_view key = KeyList.View(static_cast<int>(entry));
    if (key.substr(0, 3) != "---") return false;
    const std::string_view line = UpdList.View(static_cast<int>(entry));
    return key.size() == (entry == 0 ? WithoutBom(line) : line).size();
}

// The field that starts at p: up to the next comma or line end, or the NUL
// after the text. Values are short: a plain loop beats a library call.
std::string_view FieldAt(const char* p) {
    const char* end = p;
    while (*end != ',' && *end != '\r' && *end != '\n' && *end != '\0') ++end;
    return std::string_view(p, static_cast<std::size_t>(end - p));
}

// The value that follows a key in its line's text: after the key's comma to
// the next comma or line end; without a comma, empty at the line's end. The
// texts end in a NUL.
std::string_view ValueAfter(std::string_view key) {
    const char* const after = key.data() + key.size();
    if (*after != ',') return std::string_view(after, 0);
    return FieldAt(after + 1);
}

// A data value by its place in the data file's text (1 + its offset).
template <class Offset>
std::string_view ValueAfter(const char* datText, Offset source) {
    return FieldAt(datText + source - 1);
}

// For each entry, where its value comes from: 0 where the update file's own
// value stays, else 1 + the offset of the data file's value in the data
// file's text. Same result as scanning KeyList from the start for every
// data line: the first update entry with the same bytes takes the value,
// else the first with an equal key; later data lines win. Counts the bytes
// of the values as they change.
template <class Offset>
std::vector<Offset> FindDataValues(const char* datText, std::size_t& valueBytes) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    KeyIndex index(KeyList);
    const auto wholeLine = [](std::string_view key) { return key; };
    ForEachKeyAhead(KeyList, index, false, wholeLine, [&](const PendingKey& p) { index.Add(p); });
    std::vector<Offset> from(n, 0);
    const auto keyField = [datText](std::string_view line) {
        std::string_view key;
        FieldCutter(line.data() == datText ? WithoutBom(line) : line).Next(key);
        return key;
    };
    ForEachKeyAhead(DatList, index, true, keyField, [&](const PendingKey& p) {
        const long entry = index.Find(p);
        if (entry < 0 || IsSeparator(static_cast<std::size_t>(entry))) return;
        Offset& source = from[static_cast<std::size_t>(entry)];
        // The candidate's key was fetched for the lookup: its value is near.
        const std::string_view before =
            source == 0 ? ValueAfter(KeyList.View(static_cast<int>(entry))) : ValueAfter(datText, source);
        const std::string_view value = ValueAfter(p.key);
        valueBytes += value.size() - before.size();
        source = static_cast<Offset>(value.data() - datText) + 1;
    });
    return from;
}

// Every entry's value, copied into a text of its own: the data file's text
// can then go once it is backed up, before the new lines are made.
template <class Offset>
void FillValueList(const std::vector<Offset>& from, std::size_t valueBytes, const char* datText) {
    constexpr std::size_t kAhead = 16;  // values read from the data file's text are asked for this early
    const std::size_t n = from.size();
    TextListBuilder values(valueBytes, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n && from[i + kAhead] != 0) Prefetch(datText + from[i + kAhead] - 1);
        const std::string_view value =
            from[i] == 0 ? ValueAfter(KeyList.View(static_cast<int>(i))) : ValueAfter(datText, from[i]);
        values.AddItem(values.Write(value));
    }
    ValueList = std::move(values).Finish();
}

// The values of the entries, taken from the data file where it has the key.
// DatList and UpdList are as ReadLines made them: views into their file's
// text, each line followed by its line break or by the NUL after the text,
// so a value can be found from its key and runs to a comma or line end.
void TakeDataValues(std::size_t updValueBytes) {
    const char* const datText = DatList.Empty() ? nullptr : DatList.View(0).data();  // the first line starts it
    std::size_t datBytes = 0;
    for (int i = DatList.Count() - 1; i >= 0 && datBytes == 0; --i)
        datBytes = static_cast<std::size_t>(DatList.View(i).data() + DatList.View(i).size() - datText) + 1;
    std::size_t valueBytes = updValueBytes;
    if (datBytes < UINT32_MAX) {
        const auto from = FindDataValues<std::uint32_t>(datText, valueBytes);
        FillValueList(from, valueBytes, datText);
    } else {
        const auto from = FindDataValues<std::size_t>(datText, valueBytes);
        FillValueList(from, valueBytes, datText);
    }
}

// Entry i's line as pieces given to put(piece) in order; the line break
// is the writer's.
template <class Put>
void PutLine(int i, Put&& put) {
    if (i == 0 && StartsWithBom(UpdList.View(0))) put(kUtf8Bom);  // the update file's mark stays
    const std::string_view key = KeyList.View(i);
    const std::string_view value = ValueList.View(i);
    const std::string_view tail = TailList.View(i);
    put(key);
    if (!value.empty()) {
        put(",");
        put(value);
    }
    // A separator "---" comes back from "---,"; only that trailing comma goes.
    if (!(tail.empty() && key.substr(0, 3) == "---")) put(",");
    put(tail);
}

// The new lines go straight to the file as they are made: they never stand
// whole in memory. The file must still be as read; kqz.upd is only ever read.
void WriteDataLines(FileAsRead& datAsRead) {
    WriteLinesFrom(
        DatFileName, static_cast<std::size_t>(KeyList.Count()),
        [](std::size_t i, const auto& put) { PutLine(static_cast<int>(i), put); },
        {.untouched = UpdFileName, .asRead = &datAsRead});
}

// Whether the new lines, in the written form (CR LF after each), would be
// these bytes exactly; compared piece by piece, without building them.
bool RebuildsTo(std::string_view bytes) {
    const int n = KeyList.Count();
    std::size_t at = 0;
    bool same = true;
    const auto compare = [&](std::string_view s) {
        same = same && bytes.size() - at >= s.size() && bytes.compare(at, s.size(), s) == 0;
        at += s.size();
    };
    for (int i = 0; i < n && same; ++i) {
        PutLine(i, compare);
        compare("\r\n");
    }
    return same && at == bytes.size();
}

// One run on the files as they stand now.
void UpdateOnce() {
    // kqz.dat as read: another program that writes it before it is replaced
    // keeps its change (on Windows it is kept waiting meanwhile).
    FileAsRead datAsRead;
    bool datCut = false;
    bool updCut = false;
    try {
        datCut = ReadLines(DatFileName, DatList, &datAsRead);
        updCut = ReadLines(UpdFileName, UpdList);
    } catch (...) {
        // Any failure to read the inputs is reported by the outcome message.
        LoadFailed = true;
        return;
    }
    // Reading stops at a NUL byte; rewriting would lose the rest for good.
    if (datCut) throw ENulCharError(DatFileName);
    if (updCut) throw ENulCharError(UpdFileName);
    if (!HasEntries()) throw ENoEntriesError(UpdFileName);

    TakeDataValues(IndexUpdateLines());

    // A run that would change nothing writes nothing: the backup keeps the
    // lines from before the last real update. Only a data file already in
    // the written form, CR LF after every line, can be the same bytes.
    if (const auto written = DatList.BackToBack("\r\n"); written && RebuildsTo(*written)) return;

    // The backup holds kqz.dat's lines: it takes kqz.dat's rights. kqz.upd
    // is only ever read. Their text goes once they are saved.
    // Where kqz.dat.old is kqz.dat under another name, replacing that name
    // must not wait on our own hold of kqz.dat (Windows); the check before
    // kqz.dat's swap still sees any writer that gets in.
    if (NamesOneFile(BackupFileName, DatFileName)) datAsRead.hold.reset();
    WriteLines(BackupFileName, DatList, {.backupOf = DatFileName, .untouched = UpdFileName});
    DatList.Clear();

    WriteDataLines(datAsRead);
}

// Runs that find kqz.dat written by another program before they replace it
// start again on its new content; after this many the change is reported.
constexpr int kRunsAtMost = 3;

}  // namespace

void RunUpdate() {
    // Another run in this folder is waited for, not met halfway.
    const RunLock oneAtATime(DatFileName);
    for (int run = 1;; ++run) {
        try {
            UpdateOnce();
        } catch (const EFChangedError&) {
            if (run == kRunsAtMost) throw;
            for (TStringList* list : {&DatList, &UpdList, &KeyList, &ValueList, &TailList}) list->Clear();
            continue;
        }
        // The changed file could not be read again (gone, or held): still
        // the other program's change that stopped the run.
        if (LoadFailed && run > 1) {
            LoadFailed = false;
            throw EFChangedError(DatFileName);
        }
        return;
    }
}
