// What matching the data lines against the update keys keeps.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/KeyInLine.h"
#include "engine/KeysAhead.h"
#include "engine/LineFiles.h"
#include "engine/RunState.h"
#include "engine/Update.h"
#include "engine/Values.h"
#include "framework/core/Prefetch.h"

// Entries a copy of values on the second thread sets between two words of
// its progress.
inline constexpr std::size_t kEntriesPerWord = 4096;

// Entry i's own value in the update file's text.
inline std::string_view UpdateValue(std::size_t i) { return KeyInLine(KeyList.View(static_cast<int>(i))).Value(); }

// A value taken, by its place in the block it was copied to (1 + its offset).
template <class Offset>
std::string_view ValueAt(const char* base, Offset source) {
    return KeyInLine::FieldAt(base + source - 1);
}

// For each entry, where its value comes from: 0 where the update file's own
// value stays, else 1 + the offset of the data file's value in its text.
// Counts the bytes of the values as they change (modulo the word: a part
// may count down), all and those of the first half of the entries.
template <class Offset>
struct Sources {
    std::vector<Offset> from;
    ValueBytes bytes;
    std::size_t dropped = 0;  // data lines of entries whose key the update lacks
    std::vector<std::string> droppedKeys;  // their keys, where the run lists them

    // Entry i's value changes from `before` to `value`.
    void Count(std::size_t i, std::string_view before, std::string_view value) {
        bytes.all += value.size() - before.size();
        if (i < from.size() / 2) bytes.firstHalf += value.size() - before.size();
    }
};

// The data lines [first, last) of `lines` matched against the index into
// `s`, the values taken kept in `store`. `fileStart`: where the file's
// first line starts, if among them (a byte-order mark is no part of its key).
template <class Offset, class Lines, class Store>
void MatchDataLines(const KeyIndex& index, const RunState& run, const Lines& lines, std::size_t first,
                    std::size_t last, const char* fileStart, Store& store, Sources<Offset>& s) {
    const bool listsDropped = run.ListsDropped();
    const auto keyField = [fileStart](std::string_view line) {
        std::string_view key;
        FieldCutter(line.data() == fileStart ? WithoutBom(line) : line).Next(key);
        return key;
    };
    ForEachKeyAhead(lines, first, last, index, true, keyField, [&](const PendingKey& p) {
        const long found = index.Find(p);
        const KeyInLine key(p.key);
        if (found < 0 && !key.IsEmptyLine() && !key.IsSeparator()) {
            ++s.dropped;
            if (listsDropped) s.droppedKeys.emplace_back(p.key);
        }
        if (found < 0 || run.separators[static_cast<std::size_t>(found)]) return;
        const auto entry = static_cast<std::size_t>(found);
        Offset& source = s.from[entry];
        // The candidate's key was fetched for the lookup: its value is near.
        const std::string_view before =
            source == 0 ? UpdateValue(entry) : ValueAt(store.Base(), source);
        const std::string_view value = key.Value();
        s.Count(entry, before, value);
        source = store.Keep(value);
    }, [&](std::size_t entry) {
        // An entry found out of order is anywhere in these two.
        Prefetch(&s.from[entry]);
        Prefetch(&run.separators[entry]);
    });
}

// The sources of a later part added to those of an earlier: the later
// part's win where both found an entry.
template <class Offset>
void AddLater(Sources<Offset>& s, Sources<Offset> later, const char* base) {
    const std::size_t n = s.from.size();
    s.bytes.all += later.bytes.all;
    s.dropped += later.dropped;
    s.droppedKeys.insert(s.droppedKeys.end(), later.droppedKeys.begin(), later.droppedKeys.end());
    s.bytes.firstHalf += later.bytes.firstHalf;
    for (std::size_t i = 0; i < n; ++i) {
        if (later.from[i] == 0) continue;
        // Counted from the update's value by the later part: the earlier
        // part's value is what it replaced.
        if (s.from[i] != 0) s.Count(i, ValueAt(base, s.from[i]), UpdateValue(i));
        s.from[i] = later.from[i];
    }
}

// The counts of what was matched, and the values taken.
template <class Offset>
void CountMatch(Sources<Offset>& s, RunState& run) {
    MatchCounts& counts = run.matched;
    counts.dropped = s.dropped;
    counts.droppedKeys = std::move(s.droppedKeys);
    counts.kept = 0;
    for (std::size_t i = 0; i < s.from.size(); ++i)
        counts.kept += s.from[i] != 0 && !KeyInLine(KeyList.View(static_cast<int>(i))).IsEmptyLine();
}

// use(i, value) for the entries [first, last) in order, their values read
// from `base` (the block the values were copied to) asked for a little
// ahead.
template <class Offset, class Use>
void ForEachValue(const std::vector<Offset>& from, const char* base, std::size_t first, std::size_t last,
                  Use use) {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = first; i < last; ++i) {
        if (i + kAhead < last && from[i + kAhead] != 0) Prefetch(base + from[i + kAhead] - 1);
        use(i, from[i] == 0 ? UpdateValue(i) : ValueAt(base, from[i]));
    }
}
