// The index of the update keys: from a key's sort key to the first entry
// with that key; and the lookups that feed it a few keys ahead, taking keys
// that follow the update's order straight from it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/keys/Keys.h"
#include "framework/core/Prefetch.h"
#include "framework/core/StringList.h"

// 64 bits on every target, so that 32-bit builds get a tag too: words of
// eight bytes mixed by multiplication (MurmurHash64A).
inline std::uint64_t Hash64(std::string_view bytes) {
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

// Open-addressing table of entry numbers under 64-bit hashes. A slot is four
// bytes: the entry + 1 in its low bits (as many as the entry count needs)
// and above them as many low bits of the hash as are left (the tag), which
// spare most key comparisons. The hash's top bits are the slot's home.
// Growing needs each entry's hash again (`hashOf`); the table is made large
// enough for the update's lines up front, so that is rare.
class EntryTable {
public:
    // A table of entry numbers below `entries`, sized for `expected` of them.
    EntryTable(std::size_t entries, std::size_t expected) {
        const unsigned entryBits = std::max(1u, static_cast<unsigned>(std::bit_width(entries)));
        entryMask_ = static_cast<std::uint32_t>((std::uint64_t{1} << entryBits) - 1);
        tagShift_ = entryBits;
        tagMask_ = ~entryMask_;
        bits_ = kFirstBits;
        while (bits_ < kPresizeBits && (std::size_t{1} << bits_) < 2 * expected) ++bits_;
        slots_.assign(std::size_t{1} << bits_, 0);
    }

    const std::uint32_t* HomeSlot(std::uint64_t hash) const { return &slots_[Home(hash)]; }

    // The first entry in the hash's run of slots with the hash's tag: the
    // likely one, worth fetching before the lookup. -1 if there is none.
    long Candidate(std::uint64_t hash) const {
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t at = Home(hash);; at = (at + 1) & Mask()) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) return -1;
            if ((slot & tagMask_) == tag) return static_cast<long>(EntryOf(slot));
        }
    }

    // The entry under `hash` for which is(entry) holds, else -1.
    template <class Is>
    long Find(std::uint64_t hash, Is is) const {
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t at = Home(hash);; at = (at + 1) & Mask()) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) return -1;
            if ((slot & tagMask_) == tag && is(EntryOf(slot))) return static_cast<long>(EntryOf(slot));
        }
    }

    // Adds an entry that is not in the table yet.
    template <class HashOf>
    void Add(std::uint64_t hash, std::uint32_t entry, HashOf hashOf) {
        Put(hash, entry);
        if (++used_ * 2 > slots_.size()) Grow(hashOf);
    }

private:
    static constexpr unsigned kFirstBits = 10;
    // Made at most this large up front (32 MiB): an update file that repeats
    // a few keys millions of times needs no more.
    static constexpr unsigned kPresizeBits = 23;

    std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> (64 - bits_)); }
    std::size_t Mask() const { return slots_.size() - 1; }
    std::uint32_t TagOf(std::uint64_t hash) const {
        return static_cast<std::uint32_t>((hash & 0xffffffffULL) << tagShift_);
    }
    std::uint32_t EntryOf(std::uint32_t slot) const { return (slot & entryMask_) - 1; }

    void Put(std::uint64_t hash, std::uint32_t entry) {
        std::size_t at = Home(hash);
        while (slots_[at] != 0) at = (at + 1) & Mask();
        slots_[at] = TagOf(hash) | (entry + 1);
    }

    template <class HashOf>
    void Grow(HashOf hashOf) {
        std::vector<std::uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        ++bits_;
        for (const std::uint32_t slot : old)
            if (slot != 0) Put(hashOf(EntryOf(slot)), EntryOf(slot));
    }

    std::vector<std::uint32_t> slots_;
    unsigned bits_ = kFirstBits;
    unsigned tagShift_ = 0;
    std::uint32_t entryMask_ = 0;
    std::uint32_t tagMask_ = 0;
    std::size_t used_ = 0;
};

// A key on its way through the index: taken from the update's order, or
// with its sort key made some lines before it is looked up, so that what
// the lookup reads is fetched from memory meanwhile.
struct PendingKey {
    std::string_view key;
    std::size_t number = 0;  // which line
    long entry = -1;         // the update entry with the same bytes, if found in order
    bool lookedUp = false;   // entry is the lookup's answer already, -1 for none
    std::string sortKey;     // made where no entry was found in order
    std::uint64_t hash = 0;  // of sortKey
    long candidate = -1;     // the entry in its home slot, if the tag is its
};

// The update keys by their sort keys: `sorted_` holds the first entry of
// every distinct key (in the locale's sense). An entry with an earlier equal
// entry is flagged in `repeated_`, so that a key with the bytes of any other
// entry is known to have found the first entry equal to it. A key that
// stands byte for byte in the update goes to its first entry with those
// bytes, though an earlier one may be equal to it: `twins_` holds, by their
// bytes, the first of those entries whose bytes differ from the first equal
// one (rare: then only is it asked).
class KeyIndex {
public:
    explicit KeyIndex(const TStringList& keys)
        : keys_(&keys),
          sorted_(static_cast<std::size_t>(keys.Count()), static_cast<std::size_t>(keys.Count())),
          twins_(static_cast<std::size_t>(keys.Count()), 0),
          repeated_(static_cast<std::size_t>(keys.Count()), false) {}

    const TStringList& Keys() const { return *keys_; }
    const EntryTable& Sorted() const { return sorted_; }
    std::string_view View(std::size_t entry) const { return keys_->View(static_cast<int>(entry)); }

    static std::uint64_t Hash(const std::string& sortKey) { return Hash64(sortKey); }

    // Records update entry p.number, whose sort key is made (entries come
    // in order).
    void Add(const PendingKey& p) {
        const auto entry = static_cast<std::uint32_t>(p.number);
        const long first = FindSorted(p.key, p.sortKey, p.hash);
        if (first < 0) {
            sorted_.Add(p.hash, entry, [&](std::uint32_t e) { return Hash(KeySortKey(View(e))); });
            return;
        }
        repeated_[entry] = true;
        if (View(static_cast<std::size_t>(first)) != p.key && FindTwin(p.key) < 0) {
            twins_.Add(Hash64(p.key), entry, [&](std::uint32_t e) { return Hash64(View(e)); });
            hasTwins_ = true;
        }
    }

    // The update entry for p's key: the first with its bytes, else the
    // first equal to it, else -1.
    long Find(const PendingKey& p) const {
        if (p.lookedUp) return p.entry;
        if (p.entry >= 0 && !repeated_[static_cast<std::size_t>(p.entry)]) return p.entry;
        if (p.entry >= 0) {  // one of the few that repeat an earlier key
            const std::string sortKey = KeySortKey(p.key);
            return SameBytesFirst(FindSorted(p.key, sortKey, Hash(sortKey)), p.key);
        }
        return SameBytesFirst(FindSorted(p.key, p.sortKey, p.hash), p.key);
    }

private:
    // Byte-equal keys have the same sort key; others are checked against it.
    long FindSorted(std::string_view key, const std::string& sortKey, std::uint64_t hash) const {
        return sorted_.Find(hash, [&](std::uint32_t e) {
            const std::string_view candidate = View(e);
            return candidate == key || HasSortKey(candidate, sortKey);
        });
    }

    long FindTwin(std::string_view key) const {
        return twins_.Find(Hash64(key), [&](std::uint32_t e) { return View(e) == key; });
    }

    // The first entry with the key's bytes where one differs from `first`,
    // the first entry equal to the key; else `first`.
    long SameBytesFirst(long first, std::string_view key) const {
        if (first < 0 || !hasTwins_ || View(static_cast<std::size_t>(first)) == key) return first;
        const long twin = FindTwin(key);
        return twin >= 0 ? twin : first;
    }

    const TStringList* keys_;
    EntryTable sorted_;
    EntryTable twins_;
    bool hasTwins_ = false;
    std::vector<bool> repeated_;  // entries with an earlier equal entry
};

// Runs `use` on every key of `lines` (keyOf cuts it from a line) in order,
// each with its sort key made and its index slot, candidate entry and
// candidate key fetched ahead of use. With `updateOrder`, the lines are
// expected to follow the update's order, as a data file this tool wrote
// does: a key that has the bytes of one of the few update keys after the
// one the line before matched takes that entry, with no sort key and no
// lookup. A line that misses those soon after one that took its entry so
// is looked up at once, and the next line is tried after what it found: the
// update brings new entries in runs of any length. Now and then a line is
// looked up at once however long ago the last one was taken in order, so a
// file that falls out of step finds it again.
//
// Every prefetch here, and the candidate entry, is only a hint: a wrong or
// late one costs time, never a result, since each lookup compares the keys
// it takes. The distances and kNextTried were tuned with bench/run, on
// its shapes and sizes; they are no limit of any kind. Entry numbers are
// 32 bits: a slot holds entry + 1 in at most 32 bits, 0 marking it empty,
// so the index takes at most 2^32 - 1 entries (a TStringList, counted in
// int, stops at 2^31 - 1 before that).
//
// Lines [first, last) of `lines`; a part of a file taken on a thread of its
// own finds the update's order again as a file out of step does.
template <class KeyOf, class Use>
void ForEachKeyAhead(const TStringList& lines, std::size_t first, std::size_t last, const KeyIndex& index,
                     bool updateOrder, KeyOf keyOf, Use use) {
    // Lines in flight, and when each fetch is asked for: the home slot at
    // once, the candidate's place in KeyList a third of the way, its key
    // two thirds of the way to its use.
    constexpr std::size_t kAhead = 12;
    constexpr std::size_t kSlotHere = 4;
    constexpr std::size_t kEntryHere = 8;
    // Update keys tried after the one matched last: new entries come alone
    // or in short runs.
    constexpr std::size_t kNextTried = 3;
    // Lines after one taken in order that are looked up at once; after
    // that, one line in kProbeEvery.
    constexpr std::size_t kLookUpNow = 4;
    constexpr std::size_t kProbeEvery = 16;
    PendingKey ring[kAhead];
    const std::size_t n = last - first;
    const std::size_t entries = static_cast<std::size_t>(index.Keys().Count());
    std::size_t next = 0;       // the update entry after the one matched last
    std::size_t sinceInOrder = 0;  // lines since the last one that took its entry in order
    const PendingKey* previous = nullptr;  // the line before, if its sort key is made
    // Oldest first: the ring slot a new line takes is the one just used.
    for (std::size_t j = 0; j < n + kAhead; ++j) {
        if (j >= kAhead) use(ring[(j - kAhead) % kAhead]);
        if (j >= kEntryHere && j - kEntryHere < n) {
            PendingKey& p = ring[(j - kEntryHere) % kAhead];
            if (p.candidate >= 0) Prefetch(index.View(static_cast<std::size_t>(p.candidate)).data());
        }
        if (j >= kSlotHere && j - kSlotHere < n) {
            PendingKey& p = ring[(j - kSlotHere) % kAhead];
            if (p.entry < 0 && !p.lookedUp) {
                p.candidate = index.Sorted().Candidate(p.hash);
                index.Keys().Prefetch(static_cast<int>(p.candidate));
            }
        }
        if (j < n) {  // take the key from the update's order, or make its sort key and ask for its home slot
            PendingKey& p = ring[j % kAhead];
            p.key = keyOf(lines.View(static_cast<int>(first + j)));
            p.number = first + j;
            p.entry = -1;
            p.lookedUp = false;
            p.candidate = -1;
            for (std::size_t e = next; updateOrder && e < next + kNextTried && e < entries; ++e) {
                if (index.View(e) == p.key) {
                    p.entry = static_cast<long>(e);
                    next = e + 1;
                    break;
                }
            }
            if (p.entry >= 0) {
                sinceInOrder = 0;
                previous = nullptr;
                continue;
            }
            ++sinceInOrder;
            if (previous && p.key == previous->key) {
                // A key repeated from the line before (as in a run of empty
                // lines) has its sort key already.
                p.sortKey = previous->sortKey;
                p.hash = previous->hash;
            } else {
                p.sortKey.clear();
                AppendKeySortKey(p.key, p.sortKey);
                p.hash = KeyIndex::Hash(p.sortKey);
            }
            previous = &p;
            if (updateOrder && (sinceInOrder <= kLookUpNow || sinceInOrder % kProbeEvery == 0)) {
                p.entry = index.Find(p);
                p.lookedUp = true;
                if (p.entry >= 0) next = static_cast<std::size_t>(p.entry) + 1;
                continue;
            }
            Prefetch(index.Sorted().HomeSlot(p.hash));
        }
    }
}
