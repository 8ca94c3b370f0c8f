#include "engine/Values.h"

#include <cassert>
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "engine/Background.h"
#include "engine/KeyInLine.h"
#include "engine/KeysAhead.h"
#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/core/Prefetch.h"

namespace {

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
    std::vector<std::string_view> droppedKeys;  // their keys, where the run lists them

    // Entry i's value changes from `before` to `value`.
    void Count(std::size_t i, std::string_view before, std::string_view value) {
        bytes.all += value.size() - before.size();
        if (i < from.size() / 2) bytes.firstHalf += value.size() - before.size();
    }
};

// The data lines [first, last) matched against the index into `s`.
template <class Offset>
void MatchDataLines(const KeyIndex& index, const RunState& run, std::size_t first, std::size_t last,
                    Sources<Offset>& s) {
    const char* const datText = run.datText->data();
    const bool listsDropped = run.ListsDropped();
    const auto keyField = [datText](std::string_view line) {
        std::string_view key;
        FieldCutter(line.data() == datText ? WithoutBom(line) : line).Next(key);
        return key;
    };
    ForEachKeyAhead(DatList, first, last, index, true, keyField, [&](const PendingKey& p) {
        const long found = index.Find(p);
        const KeyInLine key(p.key);
        if (found < 0 && !key.IsEmptyLine() && !key.IsSeparator()) {
            ++s.dropped;
            if (listsDropped) s.droppedKeys.push_back(p.key);
        }
        if (found < 0 || run.separators[static_cast<std::size_t>(found)]) return;
        const auto entry = static_cast<std::size_t>(found);
        Offset& source = s.from[entry];
        // The candidate's key was fetched for the lookup: its value is near.
        const std::string_view before =
            source == 0 ? UpdateValue(entry) : ValueAt(datText, source);
        const std::string_view value = key.Value();
        s.Count(entry, before, value);
        source = static_cast<Offset>(value.data() - datText) + 1;
    }, [&](std::size_t entry) {
        // An entry found out of order is anywhere in these two.
        Prefetch(&s.from[entry]);
        Prefetch(&run.separators[entry]);
    });
}

// All data lines; a big file in two parts at once, the later part's
// sources winning where both found an entry.
template <class Offset>
Sources<Offset> MatchData(const KeyIndex& index, const RunState& run) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    const std::size_t lines = static_cast<std::size_t>(DatList.Count());
    const char* const datText = run.datText->data();
    Sources<Offset> s{std::vector<Offset>(n, 0), run.updValueBytes, 0, {}};
    if (!run.threaded || lines < 2) {
        MatchDataLines(index, run, 0, lines, s);
        return s;
    }
    Sources<Offset> later{std::vector<Offset>(n, 0), {}, 0, {}};
    Background second(true, [&] { MatchDataLines(index, run, lines / 2, lines, later); });
    MatchDataLines(index, run, 0, lines / 2, s);
    second.Join();
    s.bytes.all += later.bytes.all;
    s.dropped += later.dropped;
    s.droppedKeys.insert(s.droppedKeys.end(), later.droppedKeys.begin(), later.droppedKeys.end());
    s.bytes.firstHalf += later.bytes.firstHalf;
    for (std::size_t i = 0; i < n; ++i) {
        if (later.from[i] == 0) continue;
        // Counted from the update's value by the later part: the earlier
        // part's value is what it replaced.
        if (s.from[i] != 0) s.Count(i, ValueAt(datText, s.from[i]), UpdateValue(i));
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
            constexpr std::size_t kSay = 4096;  // entries between two words of progress
            char* const end = CopyValues(*s, datText->data(), 0, n, text->data(), [c](std::size_t k) {
                if (k % kSay == 0) c->Copied(k);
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

void ValuesCopied::Await(std::size_t count) const {
    if (!copier_) return;  // copied before it was handed over
    {
        std::unique_lock<std::mutex> lock(mutex_);
        progress_.wait(lock, [&] { return copied_ >= count || failed_; });
        // Values copied stand, whatever became of the copy after them.
        if (copied_ >= count) return;
    }
    copier_->Join();  // raises the copy's error
}

void ValuesCopied::Start(std::function<void()> copy) {
    copier_ = std::make_unique<Background>(true, [this, copy = std::move(copy)] {
        try {
            copy();
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;  // no value is coming: the waiter must not sleep on
            }
            progress_.notify_all();
            throw;
        }
    });
    if (!copier_->Running()) copier_->Join();  // no thread: copied now
}

void ValuesCopied::Copied(std::size_t count) noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        copied_ = count;
    }
    progress_.notify_all();
}

namespace {
template <class Offset>
std::unique_ptr<ValuesCopied> TakeDataValuesAs(std::unique_ptr<const KeyIndex> index, RunState& run) {
    auto s = std::make_shared<Sources<Offset>>(MatchData<Offset>(*index, run));
    index.reset();
    MatchCounts& counts = run.matched;
    counts.dropped = s->dropped;
    counts.droppedKeys.assign(s->droppedKeys.begin(), s->droppedKeys.end());
    s->droppedKeys = {};
    counts.kept = 0;
    for (std::size_t i = 0; i < s->from.size(); ++i)
        counts.kept += s->from[i] != 0 && !KeyInLine(KeyList.View(static_cast<int>(i))).IsEmptyLine();
    if (!run.KeepsDataLines()) DatList.Clear();
    return FillValueList(std::shared_ptr<const Sources<Offset>>(std::move(s)), run);
}
}  // namespace

std::unique_ptr<ValuesCopied> TakeDataValues(std::unique_ptr<const KeyIndex> index, RunState& run) {
    // Offsets in 32 bits where the text allows: half the memory to walk.
    if (run.datText->size() < UINT32_MAX) return TakeDataValuesAs<std::uint32_t>(std::move(index), run);
    return TakeDataValuesAs<std::size_t>(std::move(index), run);
}
