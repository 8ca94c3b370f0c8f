// The index of the update keys: from a key's sort key to the first entry
// with that key, and the lookups that feed it a few keys ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Keys.h"
#include "framework/StringList.h"
#include "framework/System.h"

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
    // An index of entries of `keys`, sized for `expected` of them; it grows
    // if more come.
    KeyIndex(const TStringList& keys, std::size_t expected) : keys_(&keys) {
        bits_ = kFirstBits;
        while (bits_ < kPresizeBits && (std::size_t{1} << bits_) < 2 * expected) ++bits_;
        Allocate(slots_, std::size_t{1} << bits_);
    }

    const TStringList& Keys() const { return *keys_; }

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
    bool Same(std::uint64_t slot, std::uint32_t tag, const std::string& sortKey, std::string_view key) const {
        if (slot >> 32 != tag) return false;
        const std::string_view candidate = keys_->View(static_cast<int>(EntryOf(slot)));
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

    const TStringList* keys_;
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

// Runs `use` on every key of `lines` (keyOf cuts it from a line) in order,
// each with its sort key made and its index slot, candidate entry and
// candidate key fetched ahead of use.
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
            if (p.candidate >= 0) Prefetch(index.Keys().View(static_cast<int>(p.candidate)).data());
        }
        if (j >= kSlotHere && j - kSlotHere < n) {
            PendingKey& p = ring[(j - kSlotHere) % kAhead];
            p.candidate = index.FirstCandidate(p.tag);
            index.Keys().Prefetch(static_cast<int>(p.candidate));
        }
        if (j < n) {  // make the sort key; ask for the home slot
            PendingKey& p = ring[j % kAhead];
            p.key = keyOf(lines.View(static_cast<int>(j)));
            const PendingKey& previous = ring[(j + kAhead - 1) % kAhead];
            if (j > 0 && p.key == previous.key) {
                // A key repeated from the line before (as in a run of empty
                // lines) has its sort key already.
                p.sortKey = previous.sortKey;
                p.tag = previous.tag;
            } else {
                p.sortKey.clear();
                AppendKeySortKey(p.key, p.sortKey);
                p.tag = KeyIndex::Tag(p.sortKey);
            }
            p.number = j;
            p.candidate = -1;
            Prefetch(index.HomeSlot(p.tag));
        }
    }
}
