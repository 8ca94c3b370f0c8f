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

// Entries [first, last) given to set(i, value) as views of their values
// where the match copied them, the update's own values copied to `to` on.
template <class Offset, class Set>
void SetValuesInPlace(const Sources<Offset>& s, char* base, std::size_t first, std::size_t last, std::size_t to,
                      Set set) {
    ForEachValue(s.from, base, first, last, [&](std::size_t i, std::string_view v) {
        if (s.from[i] != 0) {
            set(i, v);
        } else {
            std::copy(v.begin(), v.end(), base + to);
            set(i, std::string_view(base + to, v.size()));
            to += v.size();
        }
    });
}

// ValueList as views into the values taken, where they were copied out of
// the pieces: not copied again. The update's own values join them in the
// room before (`at` on), so that one text holds all. Where the backup
// came first, the list is made in order on the second thread while the new
// lines are written; else in two halves at once. Past 32-bit offsets, in
// order and whole before any is read.
template <class Offset>
std::unique_ptr<ValuesCopied> BuildValueList(Sources<Offset>&& matched, const RunState& run,
                                             const std::shared_ptr<TextBlock>& text, std::size_t at, bool wide) {
    const std::size_t n = matched.from.size();
    TStringList values;
    values.Share(text);
    auto copied = std::make_unique<ValuesCopied>();
    char* const base = text->data();
    if (wide) {
        values.Reserve(n);
        SetValuesInPlace(matched, base, 0, n, at, [&values](std::size_t, std::string_view v) { values.AddShared(v); });
        ValueList = std::move(values);
        return copied;
    }
    values.Parts(n);
    ValueList = std::move(values);  // its items are set in place, each once
    const auto set = [](std::size_t i, std::string_view v) { ValueList.SetShared(i, v); };
    if (run.threaded && run.backupFirst) {
        ValuesCopied* const c = copied.get();
        auto s = std::make_shared<const Sources<Offset>>(std::move(matched));
        c->Start([c, s, text, base, at, n, set] {
            SetValuesInPlace(*s, base, 0, n, at, [c, set](std::size_t i, std::string_view v) {
                set(i, v);
                if ((i + 1) % kEntriesPerWord == 0) c->Copied(i + 1);
            });
            c->Copied(n);
        });
        return copied;
    }
    // The first half's own values fit in the bytes of the update's values
    // in that half.
    Background second(run.threaded,
                      [&] { SetValuesInPlace(matched, base, n / 2, n, at + run.updValueBytes.firstHalf, set); });
    SetValuesInPlace(matched, base, 0, n / 2, at, set);
    second.Join();
    return copied;
}

// The lines of the file's bytes [from, to) matched into `s` a piece at a
// time, their values kept in that part's room of `text`.
template <class Offset>
DataShape MatchPart(const KeyIndex& index, const RunState& run, const DataFile& data,
                    const std::shared_ptr<TextBlock>& text, std::size_t from, std::size_t to, Sources<Offset>& s) {
    // The update's own values come first in the block.
    const std::size_t own = run.updValueBytes.all;
    CopiedOut<Offset> store{text, own + from, own + to};
    return ForEachDataPiece(data.PartAsInput(from, to), from == 0, [&](const PieceLines& piece) {
        const char* const fileStart = piece.first && !piece.lines.empty() ? piece.lines.front().data() : nullptr;
        MatchDataLines(index, run, piece, 0, piece.lines.size(), fileStart, store, s);
    });
}

// Each piece matched as it is read. Where threaded, the two halves of the
// file at once, each from its own line on; the later half's sources win.
template <class Offset>
std::unique_ptr<ValuesCopied> TakeAs(std::unique_ptr<const KeyIndex> index, RunState& run, DataFile& data,
                                     bool wide) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    const auto size = static_cast<std::size_t>(data.shape.bytes);
    // Room for the update's own values, and behind it each part's values in
    // the room of its bytes: pages never written cost nothing, and a small
    // run's values share their first large page.
    const auto text = std::make_shared<TextBlock>(size + run.updValueBytes.all);
    Sources<Offset> s{std::vector<Offset>(n, 0), run.updValueBytes, 0, {}};
    if (!run.threaded) {
        data.shape = MatchPart(*index, run, data, text, 0, size, s);
    } else {
        const auto half = static_cast<std::size_t>(NextLineStart(
            [&](std::uint64_t at, char* to, std::size_t k) { return data.ReadAt(at, to, k); }, size / 2, size));
        Sources<Offset> later{std::vector<Offset>(n, 0), {}, 0, {}};
        DataShape first, second;
        Background other(true, [&] { second = MatchPart(*index, run, data, text, half, size, later); });
        first = MatchPart(*index, run, data, text, 0, half, s);
        other.Join();
        AddLater(s, std::move(later), text->data());
        data.shape = {first.bytes + second.bytes, first.lines + second.lines, first.lineBytes + second.lineBytes,
                      first.cutAtNul || second.cutAtNul, first.written && second.written};
    }
    index.reset();
    CountMatch(s, run);
    return BuildValueList(std::move(s), run, text, 0, wide);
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
