#include "engine/Update.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LineFiles.h"
#include "framework/Keys.h"
#include "framework/System.h"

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

// Key and description of every update line, as views into UpdList; the
// values follow once the data file's are known.
void IndexUpdateLines() {
    const std::size_t n = static_cast<std::size_t>(UpdList.Count());
    for (TStringList* list : {&KeyList, &TailList}) {
        list->Share(UpdList);
        list->Reserve(n);
    }
    for (const std::string_view line : UpdList) {
        FieldCutter cut(line);
        std::string_view key, value, tail = kNoText;
        cut.Next(key);
        // A line with a value but no description has no field 2.
        if (cut.Next(value) && !cut.Next(tail)) throw EStringListError(2);
        KeyList.AddShared(key);
        TailList.AddShared(tail);
    }
}

// 64 bits on every target, so that 32-bit builds get a tag too: words of
// eight bytes mixed by multiplication (MurmurHash64A).
std::uint64_t Hash64(std::string_view bytes) {
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (static_cast<std::uint64_t>(bytes.size()) * m);
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (n > 0) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, n);
        h ^= k;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// Asks for memory that will be needed soon, so that it arrives while other
// work is done: the index and the texts are far bigger than the caches.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Open-addressing index from key sort keys to the first update entry with
// each key. A slot holds the top 32 bits of the sort key's hash (the tag)
// and the entry number + 1; the tag's top bits are the slot's home, so the
// table can grow without the keys. It holds each key once, so it stays
// small for an update file that repeats its keys. The sort keys themselves
// are not kept: a candidate's key is checked against the one sought as it
// is made, which costs less than holding a million of them.
class KeyIndex {
public:
    // Sized for `expected` keys; it grows if more come.
    explicit KeyIndex(std::size_t expected) {
        bits_ = kFirstBits;
        while (bits_ < kPresizeBits && (std::size_t{1} << bits_) < 2 * expected) ++bits_;
        Allocate(slots_, std::size_t{1} << bits_);
    }

    static std::uint32_t Tag(const std::string& sortKey) {
        return static_cast<std::uint32_t>(Hash64(sortKey) >> 32);
    }
    // Where a key with this tag is looked for first.
    const std::uint64_t* HomeSlot(std::uint32_t tag) const { return &slots_[Home(tag)]; }
    // The entry in that first slot, if its tag is this one (a likely hit).
    long FirstCandidate(std::uint32_t tag) const {
        const std::uint64_t slot = *HomeSlot(tag);
        return slot != 0 && slot >> 32 == tag ? static_cast<long>(EntryOf(slot)) : -1;
    }

    // Records `entry` for its key unless an earlier entry has it.
    void Insert(std::uint32_t tag, const std::string& sortKey, std::string_view key, std::uint32_t entry) {
        std::size_t at = Home(tag);
        for (;; at = (at + 1) & Mask()) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) break;
            if (Same(slot, tag, sortKey, key)) return;
        }
        slots_[at] = Slot(tag, entry);
        if (++used_ * 2 > slots_.size()) Grow();
    }

    // The entry with the key `key` (whose sort key is `sortKey`), else -1.
    long Find(std::uint32_t tag, const std::string& sortKey, std::string_view key) const {
        for (std::size_t at = Home(tag);; at = (at + 1) & Mask()) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) return -1;
            if (Same(slot, tag, sortKey, key)) return static_cast<long>(EntryOf(slot));
        }
    }

private:
    static constexpr unsigned kFirstBits = 10;
    // Made at most this large up front: an update file that repeats a few
    // keys millions of times needs no more.
    static constexpr unsigned kPresizeBits = 22;

    static std::uint64_t Slot(std::uint32_t tag, std::uint32_t entry) {
        return std::uint64_t{tag} << 32 | (std::uint64_t{entry} + 1);
    }
    static std::uint32_t EntryOf(std::uint64_t slot) { return static_cast<std::uint32_t>(slot) - 1; }
    std::size_t Home(std::uint32_t tag) const { return tag >> (32 - bits_); }
    std::size_t Mask() const { return slots_.size() - 1; }

    // Whether the slot's entry has the key sought: byte-equal keys have the
    // same sort key; others are checked against it.
    static bool Same(std::uint64_t slot, std::uint32_t tag, const std::string& sortKey, std::string_view key) {
        if (slot >> 32 != tag) return false;
        const std::string_view candidate = KeyList.View(static_cast<int>(EntryOf(slot)));
        return candidate == key || HasSortKey(candidate, sortKey);
    }

    // Empty slots, with the large-page hint given before they are touched.
    static void Allocate(std::vector<std::uint64_t>& slots, std::size_t size) {
        slots.reserve(size);
        HintLargeBuffer(slots.data(), size * sizeof(std::uint64_t));
        slots.assign(size, 0);
    }

    void Grow() {
        std::vector<std::uint64_t> old;
        Allocate(old, slots_.size() * 2);
        old.swap(slots_);
        ++bits_;
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t at = Home(static_cast<std::uint32_t>(slot >> 32));
            while (slots_[at] != 0) at = (at + 1) & Mask();
            slots_[at] = slot;
        }
    }

    std::vector<std::uint64_t> slots_;
    unsigned bits_ = kFirstBits;
    std::size_t used_ = 0;
};

// A key on its way through the index: its sort key and tag are made some
// lines before it is looked up, so that what the lookup reads is fetched
// from memory meanwhile.
struct PendingKey {
    std::string_view key;
    std::string sortKey;
    std::uint32_t tag = 0;
    std::size_t number = 0;  // which line
    long candidate = -1;     // the entry in its home slot, if the tag is its
};

// Runs `use` on every key of `keys` (a line list and how to cut the key
// from a line) in order, each with its sort key made and its index slot,
// candidate entry and candidate key fetched ahead of use.
template <class KeyOf, class Use>
void ForEachKeyAhead(const TStringList& lines, const KeyIndex& index, KeyOf keyOf, Use use) {
    // Lines in flight, and when each fetch is asked for: the home slot at
    // once, the candidate's place in KeyList a third of the way, its key
    // two thirds of the way to its use.
    constexpr std::size_t kAhead = 12;
    constexpr std::size_t kSlotHere = 4;
    constexpr std::size_t kEntryHere = 8;
    PendingKey ring[kAhead];
    const std::size_t n = static_cast<std::size_t>(lines.Count());
    // Oldest first: the ring slot a new line takes is the one just used.
    for (std::size_t j = 0; j < n + kAhead; ++j) {
        if (j >= kAhead) use(ring[(j - kAhead) % kAhead]);
        if (j >= kEntryHere && j - kEntryHere < n) {
            PendingKey& p = ring[(j - kEntryHere) % kAhead];
            if (p.candidate >= 0) Prefetch(KeyList.View(static_cast<int>(p.candidate)).data());
        }
        if (j >= kSlotHere && j - kSlotHere < n) {
            PendingKey& p = ring[(j - kSlotHere) % kAhead];
            p.candidate = index.FirstCandidate(p.tag);
            KeyList.Prefetch(static_cast<int>(p.candidate));
        }
        if (j < n) {  // make the sort key; ask for the home slot
            PendingKey& p = ring[j % kAhead];
            p.key = keyOf(lines.View(static_cast<int>(j)));
            p.sortKey.clear();
            AppendKeySortKey(p.key, p.sortKey);
            p.tag = KeyIndex::Tag(p.sortKey);
            p.number = j;
            p.candidate = -1;
            Prefetch(index.HomeSlot(p.tag));
        }
    }
}

// For each entry, where its value comes from: 0 where the update file's own
// value stays, else 1 + the offset of the data file's value in the data
// file's text (the value runs to the next comma or line end). Same result
// as scanning KeyList from the start for every data line: the first update
// entry with an equal key takes the value, later data lines win.
template <class Offset>
std::vector<Offset> FindDataValues(const char* datText) {
    const std::size_t n = static_cast<std::size_t>(KeyList.Count());
    KeyIndex index(n);
    const auto wholeLine = [](std::string_view key) { return key; };
    ForEachKeyAhead(KeyList, index, wholeLine, [&](const PendingKey& p) {
        index.Insert(p.tag, p.sortKey, p.key, static_cast<std::uint32_t>(p.number));
    });
    std::vector<Offset> from(n, 0);
    const auto keyField = [](std::string_view line) {
        std::string_view key;
        FieldCutter(line).Next(key);
        return key;
    };
    ForEachKeyAhead(DatList, index, keyField, [&](const PendingKey& p) {
        const long entry = index.Find(p.tag, p.sortKey, p.key);
        if (entry < 0) return;
        // The value starts after the key's comma; without one it is empty,
        // and starts at the line's end.
        const char* const value = p.key.data() + p.key.size() + (p.key.size() < DatList.View(static_cast<int>(p.number)).size());
        from[static_cast<std::size_t>(entry)] = static_cast<Offset>(value - datText) + 1;
    });
    return from;
}

// Field 1 of a line, empty if it has none.
std::string_view ValueField(std::string_view line) {
    FieldCutter cut(line);
    std::string_view field;
    cut.Next(field);
    return cut.Next(field) ? field : kNoText;
}

// Every entry's value, copied into a text of its own: the data file's text
// can then go once it is backed up, before the new lines are made.
template <class Offset>
void FillValueList(const std::vector<Offset>& from, const char* datText) {
    constexpr std::size_t kAhead = 16;  // values read from the data file's text are asked for this early
    const std::size_t n = from.size();
    const auto valueOf = [&](std::size_t i) {
        if (i + kAhead < n && from[i + kAhead] != 0) Prefetch(datText + from[i + kAhead] - 1);
        if (from[i] == 0) return ValueField(UpdList.View(static_cast<int>(i)));
        const char* const value = datText + from[i] - 1;
        return std::string_view(value, std::strcspn(value, ",\r\n"));  // the text ends in a NUL
    };
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += valueOf(i).size();
    auto text = std::make_shared<TextBlock>(total);
    TStringList values;
    values.Share(text);
    values.Reserve(n);
    char* at = text->data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view value = valueOf(i);
        std::memcpy(at, value.data(), value.size());
        values.AddShared(std::string_view(at, value.size()));
        at += value.size();
    }
    text->SetSize(total);
    ValueList = std::move(values);
}

// The values of the entries, taken from the data file where it has the key.
void TakeDataValues() {
    const char* const datText = DatList.Empty() ? nullptr : DatList.View(0).data();  // the first line starts it
    std::size_t datBytes = 0;
    for (int i = DatList.Count() - 1; i >= 0 && datBytes == 0; --i)
        datBytes = static_cast<std::size_t>(DatList.View(i).data() + DatList.View(i).size() - datText) + 1;
    if (datBytes < UINT32_MAX) FillValueList(FindDataValues<std::uint32_t>(datText), datText);
    else FillValueList(FindDataValues<std::size_t>(datText), datText);
}

// The new lines, built straight in their written form (CR LF after each) so
// that writing them needs no second copy.
void RebuildDataLines() {
    const int n = KeyList.Count();
    std::size_t most = 0;
    for (int i = 0; i < n; ++i) most += KeyList.View(i).size() + ValueList.View(i).size() + TailList.View(i).size() + 4;
    auto text = std::make_shared<TextBlock>(most);
    TStringList lines;
    lines.Share(text);
    lines.Reserve(static_cast<std::size_t>(n));
    char* const base = text->data();
    char* out = base;
    const auto put = [&out](std::string_view s) { out = std::copy(s.begin(), s.end(), out); };
    for (int i = 0; i < n; ++i) {
        char* const start = out;
        const std::string_view value = ValueList.View(i);
        put(KeyList.View(i));
        if (!value.empty()) *out++ = ',';
        put(value);
        *out++ = ',';
        put(TailList.View(i));
        // A separator "---" comes back from "---,"; only that trailing comma goes.
        if (out - start >= 3 && std::string_view(start, 3) == "---" && out[-1] == ',') --out;
        lines.AddShared(std::string_view(start, static_cast<std::size_t>(out - start)));
        *out++ = '\r';
        *out++ = '\n';
    }
    text->SetSize(static_cast<std::size_t>(out - base));
    DatList = std::move(lines);
}

}  // namespace

void RunUpdate() {
    bool datCut = false;
    bool updCut = false;
    try {
        datCut = ReadLines(DatFileName, DatList);
        updCut = ReadLines(UpdFileName, UpdList);
    } catch (...) {
        // Any failure to read the inputs is reported by the outcome message.
        LoadFailed = true;
        return;
    }
    // Reading stops at a NUL byte; rewriting would lose the rest for good.
    if (datCut) throw ENulCharError(DatFileName);
    if (updCut) throw ENulCharError(UpdFileName);

    IndexUpdateLines();
    TakeDataValues();

    WriteLines(BackupFileName, DatList);
    DatList.Clear();

    RebuildDataLines();
    WriteLines(DatFileName, DatList);
}
