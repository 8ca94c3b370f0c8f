#include "engine/Values.h"

#include <cassert>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "engine/Background.h"
#include "engine/MatchLines.h"

namespace {

// Where the values taken are kept: in the data file's text, which stands
// whole. A source is 1 + a value's offset in Base().
template <class Offset>
struct InDataText {
    const char* text;
    const char* Base() const noexcept { return text; }
    Offset Keep(std::string_view value) const noexcept { return static_cast<Offset>(value.data() - text) + 1; }
};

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

template <class Offset>
std::unique_ptr<ValuesCopied> ValuesOf(Sources<Offset>&& matched, RunState& run) {
    auto s = std::make_shared<Sources<Offset>>(std::move(matched));
    CountMatch(*s, run);
    if (!run.KeepsDataLines()) DatList.Clear();
    return FillValueList(std::shared_ptr<const Sources<Offset>>(std::move(s)), run);
}

// The offsets the pieces use: 32 bits, and the word where it is wider (a
// 32-bit program's word is the first).
template std::unique_ptr<ValuesCopied> ValuesOf(Sources<std::uint32_t>&&, RunState&);
template std::unique_ptr<ValuesCopied> ValuesOf(
    Sources<std::conditional_t<(SIZE_MAX > UINT32_MAX), std::size_t, std::uint64_t>>&&, RunState&);

namespace {
template <class Offset>
std::unique_ptr<ValuesCopied> TakeDataValuesAs(std::unique_ptr<const KeyIndex> index, RunState& run) {
    Sources<Offset> s = MatchData<Offset>(*index, run);
    index.reset();
    return ValuesOf(std::move(s), run);
}

}  // namespace

std::unique_ptr<ValuesCopied> TakeDataValues(std::unique_ptr<const KeyIndex> index, RunState& run) {
    // Offsets in 32 bits where the text allows: half the memory to walk.
    if (run.datText->size() < UINT32_MAX) return TakeDataValuesAs<std::uint32_t>(std::move(index), run);
    return TakeDataValuesAs<std::size_t>(std::move(index), run);
}
