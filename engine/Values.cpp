#include "engine/Values.h"

#include <cassert>
#include <algorithm>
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
// may count down), all and those of the first half of the entries.
template <class Offset>
struct Sources {
    std::vector<Offset> from;
    ValueBytes bytes;

    // Entry i's value changes from `before` to `value`.
    void Count(std::size_t i, std::string_view before, std::string_view value) {
        bytes.all += value.size() - before.size();
        if (i < from.size() / 2) bytes.firstHalf += value.size() - before.size();
    }
};

// The data lines [first, last) matched against the index into `s`.
template <class Offset>
void MatchDataLines(const KeyIndex& index, const std::vector<char>& separators, const char* datText,
                    std::size_t first, std::size_t last, Sources<Offset>& s) {
    const auto keyField = [datText](std::string_view line) {
        std::string_view key;
        FieldCutter(line.data() == datText ? WithoutBom(line) : line).Next(key);
        return key;
    };
    ForEachKeyAhead(DatList, first, last, index, true, keyField, [&](const PendingKey& p) {
        const long found = index.Find(p);
        if (found < 0 || separators[static_cast<std::size_t>(found)]) return;
        const auto entry = static_cast<std::size_t>(found);
        Offset& source = s.from[entry];
        // The candidate's key was fetched for the lookup: its value is near.
        const std::string_view before =
            source == 0 ? ValueAfter(KeyList.View(static_cast<int>(entry))) : ValueAt(datText, source);
        const std::string_view value = ValueAfter(p.key);
        s.Count(entry, before, value);
        source = static_cast<Offset>(value.data() - datText) + 1;
    });
}

// All data lines; a big file in two parts at once, the later part's
// sources winning where both found an entry.
template <class Offset>
Sources<Offset> MatchData(const KeyIndex& index, const std::vector<char>& separators, const char* datText,
                          const ValueBytes& updValueBytes, bool threaded) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    const std::size_t lines = static_cast<std::size_t>(DatList.Count());
    Sources<Offset> s{std::vector<Offset>(n, 0), updValueBytes};
    if (!threaded || lines < 2) {
        MatchDataLines(index, separators, datText, 0, lines, s);
        return s;
    }
    Sources<Offset> later{std::vector<Offset>(n, 0), {}};
    Background second(true, [&] { MatchDataLines(index, separators, datText, lines / 2, lines, later); });
    MatchDataLines(index, separators, datText, 0, lines / 2, s);
    second.Join();
    s.bytes.all += later.bytes.all;
    s.bytes.firstHalf += later.bytes.firstHalf;
    for (std::size_t i = 0; i < n; ++i) {
        if (later.from[i] == 0) continue;
        // Counted from the update's value by the later part: the earlier
        // part's value is what it replaced.
        if (s.from[i] != 0) s.Count(i, ValueAt(datText, s.from[i]), ValueAfter(KeyList.View(static_cast<int>(i))));
        s.from[i] = later.from[i];
    }
    return s;
}

// use(i, value) for the entries [first, last) in order, their values read
// from the data file's text asked for a little ahead.
template <class Offset, class Use>
void ForEachValue(const std::vector<Offset>& from, const char* datText, std::size_t first, std::size_t last,
                  Use use) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = first; i < last; ++i) {
        if (i + kAhead < last && from[i + kAhead] != 0) Prefetch(datText + from[i + kAhead] - 1);
        use(i, from[i] == 0 ? ValueAfter(KeyList.View(static_cast<int>(i))) : ValueAt(datText, from[i]));
    }
}

// Every entry's value, copied into a text of its own: the data file's text
// can then go once it is backed up, before the new lines are made. A big
// run copies the two halves at once, the second from where the first's
// bytes end.
template <class Offset>
void FillValueList(const Sources<Offset>& s, const char* datText, bool threaded) {
    const std::size_t n = s.from.size();
    auto text = std::make_shared<TextBlock>(s.bytes.all);
    TStringList values;
    values.Share(text);
    if (!values.PartsFit()) {  // more than 32-bit offsets: one pass, as views
        TextListBuilder one(s.bytes.all, n);
        ForEachValue(s.from, datText, 0, n, [&](std::size_t, std::string_view v) { one.AddItem(one.Write(v)); });
        ValueList = std::move(one).Finish();
        return;
    }
    values.Parts(n);
    const auto copy = [&](std::size_t first, std::size_t last, char* at) {
        ForEachValue(s.from, datText, first, last, [&](std::size_t i, std::string_view v) {
            values.SetShared(i, std::string_view(at, v.size()));
            at = std::copy(v.begin(), v.end(), at);
        });
        return at;
    };
    char* const half = text->data() + s.bytes.firstHalf;
    char* end = nullptr;
    Background second(threaded, [&] { end = copy(n / 2, n, half); });
    const char* const firstEnd = copy(0, n / 2, text->data());
    second.Join();
    // The counts kept while matching.
    assert(firstEnd == half && end == text->data() + s.bytes.all);
    (void)firstEnd;
    text->SetSize(s.bytes.all);
    ValueList = std::move(values);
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
void TakeDataValuesAs(std::unique_ptr<const KeyIndex> index, const std::vector<char>& separators,
                      const char* datText, const ValueBytes& updValueBytes, bool threaded,
                      const std::function<void()>& matched) {
    const Sources<Offset> s = MatchData<Offset>(*index, separators, datText, updValueBytes, threaded);
    index.reset();
    matched();
    FillValueList(s, datText, threaded);
}
}  // namespace

void TakeDataValues(std::unique_ptr<const KeyIndex> index, const std::vector<char>& separators,
                    const TextBlock& datText, const ValueBytes& updValueBytes, bool threaded,
                    const std::function<void()>& matched) {
    // Offsets in 32 bits where the text allows: half the memory to walk.
    if (datText.size() < UINT32_MAX)
        TakeDataValuesAs<std::uint32_t>(std::move(index), separators, datText.data(), updValueBytes, threaded,
                                        matched);
    else
        TakeDataValuesAs<std::size_t>(std::move(index), separators, datText.data(), updValueBytes, threaded,
                                      matched);
}
