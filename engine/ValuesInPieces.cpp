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

// Entries [first, last) set in ValueList as views of their values where
// the match copied them, the update's own values copied to `to` on;
// done(i + 1) after entry i.
template <class Offset, class Done>
void SetValuesInPlace(const Sources<Offset>& s, char* base, std::size_t first, std::size_t last, std::size_t to,
                      Done done) {
    ForEachValue(s.from, base, first, last, [&](std::size_t i, std::string_view v) {
        if (s.from[i] != 0) {
            ValueList.SetShared(i, v);
        } else {
            std::copy(v.begin(), v.end(), base + to);
            ValueList.SetShared(i, std::string_view(base + to, v.size()));
            to += v.size();
        }
        done(i + 1);
    });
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

std::unique_ptr<ValuesCopied> TakeDataValuesInPieces(std::unique_ptr<const KeyIndex> index, RunState& run,
                                                     const DataPartReader& readPart, std::uint64_t bytes,
                                                     DataShape& shape) {
    // The block holds the file's bytes and the update's values: beyond the
    // address room (a 32-bit program) it would wrap round to a small one.
    if (bytes >= SIZE_MAX - run.updValueBytes.all) throw EOutOfMemory();
    if (bytes < UINT32_MAX) return TakePiecesAs<std::uint32_t>(std::move(index), run, readPart, bytes, shape);
    return TakePiecesAs<std::size_t>(std::move(index), run, readPart, bytes, shape);
}
