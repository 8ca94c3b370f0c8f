#include "engine/Values.h"

#include <cassert>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Background.h"
#include "engine/DataPieces.h"
#include "engine/KeyInLine.h"
#include "engine/KeysAhead.h"
#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/core/Prefetch.h"

namespace {

// Entries a copy of values on the second thread sets between two words of
// its progress.
constexpr std::size_t kEntriesPerWord = 4096;

// Entry i's own value in the update file's text.
std::string_view UpdateValue(std::size_t i) { return KeyInLine(KeyList.View(static_cast<int>(i))).Value(); }

// A data value by its place in the data file's text (1 + its offset).
template <class Offset>
std::string_view ValueAt(const char* datText, Offset source) {
    return KeyInLine::FieldAt(datText + source - 1);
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

// Where the values taken are kept: in the data file's text, where it
// stands whole, or copied out of each piece as it is taken (the piece's
// buffer is used again). A source is 1 + a value's offset in Base(); a NUL
// follows each value copied, so it reads as one in the text does.
template <class Offset>
struct InDataText {
    const char* text;
    const char* Base() const noexcept { return text; }
    Offset Keep(std::string_view value) const noexcept { return static_cast<Offset>(value.data() - text) + 1; }
};
template <class Offset>
struct CopiedOut {
    // The room of a part of the file: the values of its lines fit in its
    // bytes, a NUL each included (a value comes after a comma).
    std::shared_ptr<TextBlock> text;
    std::size_t used;
    std::size_t limit;
    const char* Base() const noexcept { return text->data(); }
    Offset Keep(std::string_view value) {
        // More values than the part's bytes: it was written while it was read.
        if (limit - used < value.size() + 1) throw EFChangedError(DatFileName);
        char* const at = text->data() + used;
        std::copy(value.begin(), value.end(), at);
        at[value.size()] = '\0';
        used += value.size() + 1;
        return static_cast<Offset>(at - text->data()) + 1;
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

// All data lines; a big file in two parts at once, the later part's
// sources winning where both found an entry.
template <class Offset>
Sources<Offset> MatchData(const KeyIndex& index, const RunState& run) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    const std::size_t lines = static_cast<std::size_t>(DatList.Count());
    const char* const datText = run.datText->data();
    Sources<Offset> s{std::vector<Offset>(n, 0), run.updValueBytes, 0, {}};
    const InDataText<Offset> store{datText};
    if (!run.threaded || lines < 2) {
        MatchDataLines(index, run, DatList, 0, lines, datText, store, s);
        return s;
    }
    Sources<Offset> later{std::vector<Offset>(n, 0), {}, 0, {}};
    Background second(true, [&] { MatchDataLines(index, run, DatList, lines / 2, lines, datText, store, later); });
    MatchDataLines(index, run, DatList, 0, lines / 2, datText, store, s);
    second.Join();
    AddLater(s, std::move(later), datText);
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
        use(i, from[i] == 0 ? UpdateValue(i) : ValueAt(datText, from[i]));
    }
}

// The values of the entries [first, last) copied to `at` on, each set in
// ValueList as it stands there; done(i + 1) after entry i. Returns the end.
template <class Offset, class Done>
char* CopyValues(const Sources<Offset>& s, const char* datText, std::size_t first, std::size_t last, char* at,
                 Done done) {
    ForEachValue(s.from, datText, first, last, [&](std::size_t i, std::string_view v) {
        ValueList.SetShared(i, std::string_view(at, v.size()));
        at = std::copy(v.begin(), v.end(), at);
        done(i + 1);
    });
    return at;
}

// Every entry's value, copied into a text of its own: the data file's text
// can then go, before the new lines are made or while they are. A big run
// copies the two halves at once, the second from where the first's bytes
// end; or, where the backup came first, all of them in order on the second thread, saying how
// far it got every few thousand entries.
template <class Offset>
std::unique_ptr<ValuesCopied> FillValueList(std::shared_ptr<const Sources<Offset>> s, const RunState& run) {
    SharedText datText = run.datText;
    const bool threaded = run.threaded;
    auto copied = std::make_unique<ValuesCopied>();
    const std::size_t n = s->from.size();
    auto text = std::make_shared<TextBlock>(s->bytes.all);
    TStringList values;
    values.Share(text);
    if (!values.PartsFit()) {  // more than 32-bit offsets: one pass, as views
        TextListBuilder one(s->bytes.all, n);
        ForEachValue(s->from, datText->data(), 0, n,
                     [&](std::size_t, std::string_view v) { one.AddItem(one.Write(v)); });
        ValueList = std::move(one).Finish();
        return copied;
    }
    values.Parts(n);
    ValueList = std::move(values);  // its items are set in place, each once
    if (threaded && run.backupFirst) {
        ValuesCopied* const c = copied.get();
        c->Start([c, s, text, datText, n]() mutable {
            char* const end = CopyValues(*s, datText->data(), 0, n, text->data(), [c](std::size_t k) {
                if (k % kEntriesPerWord == 0) c->Copied(k);
            });
            assert(end == text->data() + s->bytes.all);  // the count kept while matching
            (void)end;
            text->SetSize(s->bytes.all);
            datText.reset();  // the data file's text goes now
            c->Copied(n);
        });
        return copied;
    }
    char* const half = text->data() + s->bytes.firstHalf;
    char* end = nullptr;
    const auto quiet = [](std::size_t) {};
    Background second(threaded, [&] { end = CopyValues(*s, datText->data(), n / 2, n, half, quiet); });
    const char* const firstEnd = CopyValues(*s, datText->data(), 0, n / 2, text->data(), quiet);
    second.Join();
    // The counts kept while matching.
    assert(firstEnd == half && end == text->data() + s->bytes.all);
    (void)firstEnd;
    text->SetSize(s->bytes.all);
    return copied;
}

}  // namespace

void FillIndex(KeyIndex& index) {
    const auto wholeLine = [](std::string_view key) { return key; };
    ForEachKeyAhead(KeyList, 0, static_cast<std::size_t>(KeyList.Count()), index, false, wholeLine,
                    [&index](const PendingKey& p) { index.Add(p); });
}

namespace {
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

template <class Offset>
std::unique_ptr<ValuesCopied> ValuesOf(Sources<Offset>&& matched, RunState& run) {
    auto s = std::make_shared<Sources<Offset>>(std::move(matched));
    CountMatch(*s, run);
    if (!run.KeepsDataLines()) DatList.Clear();
    return FillValueList(std::shared_ptr<const Sources<Offset>>(std::move(s)), run);
}

// Entries [first, last) set in ValueList as views of their values where
// the match copied them, the update's own values copied to `to` on;
// done(i + 1) after entry i.
template <class Offset, class Done>
void SetValuesInPlace(const Sources<Offset>& s, char* base, std::size_t first, std::size_t last, std::size_t to,
                      Done done) {
    constexpr std::size_t kAhead = 16;  // values taken out of order stand anywhere
    for (std::size_t i = first; i < last; ++i) {
        if (i + kAhead < last && s.from[i + kAhead] != 0) Prefetch(base + s.from[i + kAhead] - 1);
        if (s.from[i] != 0) {
            ValueList.SetShared(i, ValueAt(base, s.from[i]));
        } else {
            const std::string_view own = UpdateValue(i);
            std::copy(own.begin(), own.end(), base + to);
            ValueList.SetShared(i, std::string_view(base + to, own.size()));
            to += own.size();
        }
        done(i + 1);
    }
}

// ValueList as views into the values taken, where they were copied out of
// the pieces: not copied again. The update's own values join them behind
// the file's room (`at` on), so that one text holds all. Where the backup
// came first, the list is made in order on the second thread while the new
// lines are written, as FillValueList copies.
template <class Offset>
std::unique_ptr<ValuesCopied> ValuesInPlace(Sources<Offset>&& matched, RunState& run,
                                            const std::shared_ptr<TextBlock>& text, std::size_t at) {
    CountMatch(matched, run);
    const std::size_t n = matched.from.size();
    TStringList values;
    values.Share(text);
    values.Parts(n);
    ValueList = std::move(values);  // its items are set in place, each once
    auto copied = std::make_unique<ValuesCopied>();
    char* const base = text->data();
    if (run.threaded && run.backupFirst) {
        ValuesCopied* const c = copied.get();
        auto s = std::make_shared<const Sources<Offset>>(std::move(matched));
        c->Start([c, s, text, base, at, n] {
            SetValuesInPlace(*s, base, 0, n, at, [c](std::size_t k) {
                if (k % kEntriesPerWord == 0) c->Copied(k);
            });
            c->Copied(n);
        });
        return copied;
    }
    // Two halves at once: the first half's own values fit in the bytes of
    // the update's values in that half.
    const auto quiet = [](std::size_t) {};
    Background second(run.threaded,
                      [&] { SetValuesInPlace(matched, base, n / 2, n, at + run.updValueBytes.firstHalf, quiet); });
    SetValuesInPlace(matched, base, 0, n / 2, at, quiet);
    second.Join();
    return copied;
}

template <class Offset>
std::unique_ptr<ValuesCopied> TakeDataValuesAs(std::unique_ptr<const KeyIndex> index, RunState& run) {
    Sources<Offset> s = MatchData<Offset>(*index, run);
    index.reset();
    return ValuesOf(std::move(s), run);
}

// Each piece matched as it is read; only the values taken outlive it. The
// two halves of the file at once, as DatList's, each from its own line on.
template <class Offset>
std::unique_ptr<ValuesCopied> TakePiecesAs(std::unique_ptr<const KeyIndex> index, RunState& run,
                                           const DataPartReader& readPart, std::uint64_t bytes, DataShape& shape) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    Sources<Offset> s{std::vector<Offset>(n, 0), run.updValueBytes, 0, {}};
    Sources<Offset> later{std::vector<Offset>(n, 0), {}, 0, {}};
    // Each part's values in the room of its bytes: pages never written cost nothing.
    const auto size = static_cast<std::size_t>(bytes);
    // Behind it, room for the update's own values.
    const std::size_t room = size + run.updValueBytes.all;
    const auto text = std::make_shared<TextBlock>(room);
    const auto half = static_cast<std::size_t>(NextLineStart(
        [&](std::uint64_t at, char* to, std::size_t k) { return readPart(at, bytes)(to, k); }, bytes / 2, bytes));
    const auto match = [&](std::size_t from, std::size_t to, Sources<Offset>& part, DataShape& seen) {
        CopiedOut<Offset> store{text, from, to};
        seen = ForEachDataPiece(readPart(from, to), from == 0, [&](const PieceLines& piece) {
            const char* const fileStart = piece.first && !piece.lines.empty() ? piece.lines.front().data() : nullptr;
            MatchDataLines(*index, run, piece, 0, piece.lines.size(), fileStart, store, part);
        });
    };
    DataShape second;
    Background other(run.threaded, [&] { match(half, size, later, second); });
    match(0, half, s, shape);
    other.Join();
    index.reset();
    AddLater(s, std::move(later), text->data());
    shape.bytes += second.bytes;
    shape.lines += second.lines;
    shape.written = shape.written && second.written;
    shape.cutAtNul = shape.cutAtNul || second.cutAtNul;
    // No size: a NUL ends each value, and the room between stays untouched.
    run.datText = text;
    if (room <= UINT32_MAX) return ValuesInPlace(std::move(s), run, text, size);
    return ValuesOf(std::move(s), run);  // beyond 32-bit offsets: copied, as views
}
}  // namespace

std::unique_ptr<ValuesCopied> TakeDataValues(std::unique_ptr<const KeyIndex> index, RunState& run) {
    // Offsets in 32 bits where the text allows: half the memory to walk.
    if (run.datText->size() < UINT32_MAX) return TakeDataValuesAs<std::uint32_t>(std::move(index), run);
    return TakeDataValuesAs<std::size_t>(std::move(index), run);
}

std::unique_ptr<ValuesCopied> TakeDataValuesInPieces(std::unique_ptr<const KeyIndex> index, RunState& run,
                                                     const DataPartReader& readPart, std::uint64_t bytes,
                                                     DataShape& shape) {
    // The block holds the file's bytes and the update's values: beyond the
    // address room (a 32-bit program) it would wrap round to a small one.
    if (bytes >= SIZE_MAX - run.updValueBytes.all) throw EOutOfMemory();
    if (bytes < UINT32_MAX) return TakePiecesAs<std::uint32_t>(std::move(index), run, readPart, bytes, shape);
    return TakePiecesAs<std::size_t>(std::move(index), run, readPart, bytes, shape);
}
