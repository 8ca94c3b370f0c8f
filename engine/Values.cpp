#include "engine/Values.h"

#include <cassert>
#include <cstdint>
#include <string_view>

#include "engine/Background.h"
#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/Prefetch.h"

namespace {

// The field that starts at p: up to the next comma or line end, or the NUL
// after the text. Values are short: a plain loop beats a library call.
std::string_view FieldAt(const char* p) {
    const char* end = p;
    while (*end != ',' && *end != '\r' && *end != '\n' && *end != '\0') ++end;
    return std::string_view(p, static_cast<std::size_t>(end - p));
}

// A data value by its place in the data file's text (1 + its offset).
template <class Offset>
std::string_view ValueAt(const char* datText, Offset source) {
    return FieldAt(datText + source - 1);
}

// For each entry, where its value comes from: 0 where the update file's own
// value stays, else 1 + the offset of the data file's value in its text.
// Counts the bytes of the values as they change (modulo the word: a part
// may count down).
template <class Offset>
struct Sources {
    std::vector<Offset> from;
    std::size_t valueBytes = 0;
};

// The data lines [first, last) matched against the index into `s`.
template <class Offset>
void MatchDataLines(const KeyIndex& index, const std::vector<bool>& separators, const char* datText,
                    std::size_t first, std::size_t last, Sources<Offset>& s) {
    const auto keyField = [datText](std::string_view line) {
        std::string_view key;
        FieldCutter(line.data() == datText ? WithoutBom(line) : line).Next(key);
        return key;
    };
    ForEachKeyAhead(DatList, first, last, index, true, keyField, [&](const PendingKey& p) {
        const long entry = index.Find(p);
        if (entry < 0 || separators[static_cast<std::size_t>(entry)]) return;
        Offset& source = s.from[static_cast<std::size_t>(entry)];
        // The candidate's key was fetched for the lookup: its value is near.
        const std::string_view before =
            source == 0 ? ValueAfter(KeyList.View(static_cast<int>(entry))) : ValueAt(datText, source);
        const std::string_view value = ValueAfter(p.key);
        s.valueBytes += value.size() - before.size();
        source = static_cast<Offset>(value.data() - datText) + 1;
    });
}

// All data lines; a big file in two parts at once, the later part's
// sources winning where both found an entry.
template <class Offset>
Sources<Offset> MatchData(const KeyIndex& index, const std::vector<bool>& separators, const char* datText,
                          std::size_t updValueBytes, bool threaded) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    const std::size_t lines = static_cast<std::size_t>(DatList.Count());
    Sources<Offset> s{std::vector<Offset>(n, 0), updValueBytes};
    if (!threaded || lines < 2) {
        MatchDataLines(index, separators, datText, 0, lines, s);
        return s;
    }
    Sources<Offset> later{std::vector<Offset>(n, 0), 0};
    Background second(true, [&] { MatchDataLines(index, separators, datText, lines / 2, lines, later); });
    MatchDataLines(index, separators, datText, 0, lines / 2, s);
    second.Join();
    s.valueBytes += later.valueBytes;
    for (std::size_t i = 0; i < n; ++i) {
        if (later.from[i] == 0) continue;
        // Counted from the update's value by the later part: the earlier
        // part's value is what it replaced.
        if (s.from[i] != 0)
            s.valueBytes += ValueAfter(KeyList.View(static_cast<int>(i))).size() - ValueAt(datText, s.from[i]).size();
        s.from[i] = later.from[i];
    }
    return s;
}

// Every entry's value, copied into a text of its own: the data file's text
// can then go once it is backed up, before the new lines are made.
template <class Offset>
void FillValueList(const Sources<Offset>& s, const char* datText) {
    constexpr std::size_t kAhead = 16;  // values read from the data file's text are asked for this early
    const std::vector<Offset>& from = s.from;
    const std::size_t n = from.size();
    TextListBuilder values(s.valueBytes, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n && from[i + kAhead] != 0) Prefetch(datText + from[i + kAhead] - 1);
        const std::string_view value =
            from[i] == 0 ? ValueAfter(KeyList.View(static_cast<int>(i))) : ValueAt(datText, from[i]);
        values.AddItem(values.Write(value));
    }
    assert(values.Written() == s.valueBytes);  // the count kept while matching
    ValueList = std::move(values).Finish();
}

}  // namespace

void FillIndex(KeyIndex& index) {
    const auto wholeLine = [](std::string_view key) { return key; };
    ForEachKeyAhead(KeyList, 0, static_cast<std::size_t>(KeyList.Count()), index, false, wholeLine,
                    [&index](const PendingKey& p) { index.Add(p); });
}

std::string_view ValueAfter(std::string_view key) {
    const char* const after = key.data() + key.size();
    if (*after != ',') return std::string_view(after, 0);
    return FieldAt(after + 1);
}

namespace {
template <class Offset>
void TakeDataValuesAs(std::unique_ptr<const KeyIndex> index, const std::vector<bool>& separators,
                      const char* datText, std::size_t updValueBytes, bool threaded,
                      const std::function<void()>& matched) {
    const Sources<Offset> s = MatchData<Offset>(*index, separators, datText, updValueBytes, threaded);
    index.reset();
    matched();
    FillValueList(s, datText);
}
}  // namespace

void TakeDataValues(std::unique_ptr<const KeyIndex> index, const std::vector<bool>& separators,
                    const TextBlock& datText, std::size_t updValueBytes, bool threaded,
                    const std::function<void()>& matched) {
    // Offsets in 32 bits where the text allows: half the memory to walk.
    if (datText.size() < UINT32_MAX)
        TakeDataValuesAs<std::uint32_t>(std::move(index), separators, datText.data(), updValueBytes, threaded,
                                        matched);
    else
        TakeDataValuesAs<std::size_t>(std::move(index), separators, datText.data(), updValueBytes, threaded,
                                      matched);
}
