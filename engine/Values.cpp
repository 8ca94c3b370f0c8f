// The data file's values taken a piece at a time: only those taken outlive
// their piece.
#include "engine/Values.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/Background.h"
#include "engine/DataPieces.h"
#include "engine/MatchLines.h"

namespace {

// Where the values taken are kept: copied out of each piece as it is
// taken (the piece's buffer is used again). A source is 1 + a value's
// offset in Base(); a NUL follows each value, so it reads as one in the
// data file's text does.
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

// A held text's values, kept where they stand in it: copied once, into a
// block of their exact size, when the list is made.
template <class Offset>
struct InHeldText {
    const char* text;
    const char* Base() const noexcept { return text; }
    Offset Keep(std::string_view value) const noexcept { return static_cast<Offset>(value.data() - text) + 1; }
};

// Where ValueList's values come from and go: the values taken stand in
// `from` (1 + offset, as the match kept them); the list's text is `to`.
// Where `copyAll`, every value is copied to `to`; else those taken stand
// in `to` already (from == to) and only the update's own are copied.
struct ValueTexts {
    SharedText keep;  // what `from` lies in, while a copy may still read it
    const char* from;
    std::shared_ptr<TextBlock> to;
    bool copyAll;
};

// Entries [first, last) given to set(i, value), the values copied to the
// list's text from `at` on as ValueTexts says.
template <class Offset, class Set>
void SetValues(const Sources<Offset>& s, const ValueTexts& t, std::size_t first, std::size_t last, std::size_t at,
               Set set) {
    char* const to = t.to->data();
    ForEachValue(s.from, t.from, first, last, [&](std::size_t i, std::string_view v) {
        if (s.from[i] != 0 && !t.copyAll) {
            set(i, v);
        } else {
            std::copy(v.begin(), v.end(), to + at);
            set(i, std::string_view(to + at, v.size()));
            at += v.size();
        }
    });
}

// ValueList as views into its text (ValueTexts). The update's own values
// are copied to its start, the first half's before the second's (they fit
// in the bytes of the update's values in that half). Where the backup
// came first, the list is made in order on the second thread while the
// new lines are written; else in two halves at once. Past 32-bit offsets,
// in order and whole before any is read.
template <class Offset>
std::unique_ptr<ValuesCopied> BuildValueList(Sources<Offset>&& matched, const RunState& run, ValueTexts texts,
                                             bool wide) {
    const std::size_t n = matched.from.size();
    // Copied all: the counts kept while matching say where the second half starts.
    const std::size_t secondAt = texts.copyAll ? matched.bytes.firstHalf : run.updValueBytes.firstHalf;
    TStringList values;
    values.Share(texts.to);
    auto copied = std::make_unique<ValuesCopied>();
    if (wide) {
        values.Reserve(n);
        SetValues(matched, texts, 0, n, 0, [&values](std::size_t, std::string_view v) { values.AddShared(v); });
        ValueList = std::move(values);
        return copied;
    }
    values.Parts(n);
    ValueList = std::move(values);  // its items are set in place, each once
    const auto set = [](std::size_t i, std::string_view v) { ValueList.SetShared(i, v); };
    if (run.threaded && run.backupFirst) {
        ValuesCopied* const c = copied.get();
        auto s = std::make_shared<const Sources<Offset>>(std::move(matched));
        c->Start([c, s, texts, n, set] {
            SetValues(*s, texts, 0, n, 0, [c, set](std::size_t i, std::string_view v) {
                set(i, v);
                if ((i + 1) % kEntriesPerWord == 0) c->Copied(i + 1);
            });
            c->Copied(n);
        });
        return copied;
    }
    Background second(run.threaded, [&] { SetValues(matched, texts, n / 2, n, secondAt, set); });
    SetValues(matched, texts, 0, n / 2, 0, set);
    second.Join();
    return copied;
}

// The lines of the file's bytes [from, to) matched into `s` a piece at a
// time, the values taken kept in `store`.
template <class Offset, class Store>
DataShape MatchPart(const KeyIndex& index, const RunState& run, const DataFile& data, Store& store,
                    std::size_t from, std::size_t to, Sources<Offset>& s) {
    return ForEachDataPiece(data.PartAsInput(from, to), from == 0, [&](const PieceLines& piece) {
        const char* const fileStart = piece.first && !piece.lines.empty() ? piece.lines.front().data() : nullptr;
        MatchDataLines(index, run, piece, 0, piece.lines.size(), fileStart, store, s);
    });
}

// The parts [0, half) and [half, size) matched into `s` and `later`, on
// two threads where threaded (half = size where not). Where the values
// are copied out of each piece, each part in its own room of `room`
// (behind the update's own values, which come first).
template <class Offset>
DataShape MatchParts(const KeyIndex& index, const RunState& run, const DataFile& data,
                     const std::shared_ptr<TextBlock>& room, std::size_t half, Sources<Offset>& s,
                     Sources<Offset>& later) {
    const auto size = static_cast<std::size_t>(data.shape.bytes);
    const std::size_t own = run.updValueBytes.all;
    const auto part = [&](std::size_t from, std::size_t to, Sources<Offset>& into) {
        if (!room) {
            InHeldText<Offset> store{data.held->data()};
            return MatchPart(index, run, data, store, from, to, into);
        }
        CopiedOut<Offset> store{room, own + from, own + to};
        return MatchPart(index, run, data, store, from, to, into);
    };
    if (half == size) return part(0, size, s);
    DataShape second;
    Background other(true, [&] { second = part(half, size, later); });
    DataShape whole = part(0, half, s);
    other.Join();
    whole.Add(second);
    return whole;
}

// Each piece matched as it is read. Where threaded, the two halves of the
// file at once, each from its own line on; the later half's sources win.
// A held text's values stay where they stand until the list is made; a
// text read again has them copied out of each piece into a block the
// file's size (pages never written cost nothing).
template <class Offset>
std::unique_ptr<ValuesCopied> TakeAs(std::unique_ptr<const KeyIndex> index, RunState& run, DataFile& data,
                                     bool wide) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    const auto size = static_cast<std::size_t>(data.shape.bytes);
    const std::shared_ptr<TextBlock> room =
        data.held ? nullptr : std::make_shared<TextBlock>(size + run.updValueBytes.all);
    const std::size_t half = !run.threaded ? size : static_cast<std::size_t>(NextLineStart(
        [&](std::uint64_t at, char* to, std::size_t k) { return data.ReadAt(at, to, k); }, size / 2, size));
    Sources<Offset> s{std::vector<Offset>(n, 0), run.updValueBytes, 0, {}};
    Sources<Offset> later{std::vector<Offset>(half < size ? n : 0, 0), {}, 0, {}};
    data.shape = MatchParts(*index, run, data, room, half, s, later);
    const char* const base = room ? room->data() : data.held->data();
    if (half < size) AddLater(s, std::move(later), base);
    index.reset();
    CountMatch(s, run);
    if (room) return BuildValueList(std::move(s), run, {nullptr, base, room, false}, wide);
    auto exact = std::make_shared<TextBlock>(s.bytes.all);
    return BuildValueList(std::move(s), run, {data.held, base, std::move(exact), true}, wide);
}

}  // namespace

void FillIndex(KeyIndex& index) {
    const auto wholeLine = [](std::string_view key) { return key; };
    ForEachKeyAhead(KeyList, 0, static_cast<std::size_t>(KeyList.Count()), index, false, wholeLine,
                    [&index](const PendingKey& p) { index.Add(p); });
}

std::unique_ptr<ValuesCopied> TakeDataValues(std::unique_ptr<const KeyIndex> index, RunState& run, DataFile& data) {
    const std::uint64_t bytes = data.shape.bytes;
    // The block holds the file's bytes and the update's values: beyond the
    // address room (a 32-bit program) it would wrap round to a small one.
    if (bytes >= SIZE_MAX - run.updValueBytes.all) throw EOutOfMemory();
    // Offsets in 32 bits where the text allows: half the memory to walk.
    const bool wide = bytes + run.updValueBytes.all > WideFrom();
    if (!wide) return TakeAs<std::uint32_t>(std::move(index), run, data, false);
    return TakeAs<std::size_t>(std::move(index), run, data, true);
}
