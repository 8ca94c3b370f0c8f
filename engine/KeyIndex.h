// The index of the update keys: from a key's bytes, and from its sort key,
// to the first entry with that key; and the lookups that feed it a few keys
// ahead.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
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

// Open-addressing table of entry numbers under 64-bit hashes. A slot is four
// bytes: the entry + 1 in its low bits (as many as the entry count needs), a
// mark bit for the owner, and above them as many low bits of the hash as are
// left (the tag), which spare most key comparisons. The hash's top bits are
// the slot's home. Growing needs each entry's hash again (`hashOf`).
class EntryTable {
public:
    // A table of entry numbers below `entries`, sized for `expected` of them.
    EntryTable(std::size_t entries, std::size_t expected) {
        const unsigned entryBits = std::max(1u, static_cast<unsigned>(std::bit_width(entries)));
        entryMask_ = static_cast<std::uint32_t>((std::uint64_t{1} << entryBits) - 1);
        markBit_ = static_cast<std::uint32_t>(std::uint64_t{1} << entryBits);
        tagShift_ = entryBits + 1;
        tagMask_ = static_cast<std::uint32_t>(0xffffffffULL << tagShift_);
        bits_ = kFirstBits;
        while (bits_ < kPresizeBits && (std::size_t{1} << bits_) < 2 * expected) ++bits_;
        Allocate(slots_, std::size_t{1} << bits_);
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

    // The entry under `hash` for which is(entry) holds, else -1; `marked`
    // tells whether it was added with the mark.
    template <class Is>
    long Find(std::uint64_t hash, Is is, bool& marked) const {
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t at = Home(hash);; at = (at + 1) & Mask()) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) return -1;
            if ((slot & tagMask_) == tag && is(EntryOf(slot))) {
                marked = (slot & markBit_) != 0;
                return static_cast<long>(EntryOf(slot));
            }
        }
    }

    // Adds an entry that is not in the table yet.
    template <class HashOf>
    void Add(std::uint64_t hash, std::uint32_t entry, bool mark, HashOf hashOf) {
        Put(hash, entry, mark);
        if (++used_ * 2 > slots_.size()) Grow(hashOf);
    }

private:
    static constexpr unsigned kFirstBits = 10;
    // Made at most this large up front: an update file that repeats a few
    // keys millions of times needs no more.
    static constexpr unsigned kPresizeBits = 22;

    std::size_t Home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> (64 - bits_)); }
    std::size_t Mask() const { return slots_.size() - 1; }
    std::uint32_t TagOf(std::uint64_t hash) const {
        return static_cast<std::uint32_t>((hash & 0xffffffffULL) << tagShift_);
    }
    std::uint32_t EntryOf(std::uint32_t slot) const { return (slot & entryMask_) - 1; }

    void Put(std::uint64_t hash, std::uint32_t entry, bool mark) {
        std::size_t at = Home(hash);
        while (slots_[at] != 0) at = (at + 1) & Mask();
        slots_[at] = TagOf(hash) | (mark ? markBit_ : 0) | (entry + 1);
    }

    // Empty slots, with the large-page hint given before they are touched.
    static void Allocate(std::vector<std::uint32_t>& slots, std::size_t size) {
        slots.reserve(size);
        HintLargeBuffer(slots.data(), size * sizeof(std::uint32_t));
        slots.assign(size, 0);
    }

    template <class HashOf>
    void Grow(HashOf hashOf) {
        std::vector<std::uint32_t> old;
        Allocate(old, slots_.size() * 2);
        old.swap(slots_);
        ++bits_;
        for (const std::uint32_t slot : old)
            if (slot != 0) Put(hashOf(EntryOf(slot)), EntryOf(slot), (slot & markBit_) != 0);
    }

    std::vector<std::uint32_t> slots_;
    unsigned bits_ = kFirstBits;
    unsigned tagShift_ = 0;
    std::uint32_t entryMask_ = 0;
    std::uint32_t markBit_ = 0;
    std::uint32_t tagMask_ = 0;
    std::size_t used_ = 0;
};

// A key on its way through the index. Its bytes' hash is made some lines
// before it is looked up by its bytes, and its sort key (only when no update
// key has the same bytes) some lines before it is looked up by that, so that
// what each lookup reads is fetched from memory meanwhile.
struct PendingKey {
    std::string_view key;
    std::size_t number = 0;  // which line
    std::uint64_t byteHash = 0;
    long byteEntry = -1;  // the first update entry with the same bytes
    bool redirected = false;  // that entry has an earlier entry with an equal key
    bool sorted = false;      // sortKey and sortHash are made
    std::string sortKey;
    std::uint64_t sortHash = 0;
    long candidate = -1;  // the likely entry of the table being fetched from
};

// The update keys by their bytes and by their sort keys. Every distinct
// byte string of the update keys is in `bytes_`, under its first entry;
// every distinct key (in the locale's sense) is in `sorted_`, under its
// first entry. A byte string whose first entry has an earlier equal key is
// marked, and `redirects_` names that earlier entry. So a key with the bytes
// of an update key needs no sort key to find the first entry equal to it.
class KeyIndex {
public:
    explicit KeyIndex(const TStringList& keys)
        : keys_(&keys),
          bytes_(static_cast<std::size_t>(keys.Count()), static_cast<std::size_t>(keys.Count())),
          sorted_(static_cast<std::size_t>(keys.Count()), static_cast<std::size_t>(keys.Count())) {}

    const TStringList& Keys() const { return *keys_; }
    const EntryTable& Bytes() const { return bytes_; }
    const EntryTable& Sorted() const { return sorted_; }

    static std::uint64_t SortHash(const std::string& sortKey) { return Hash64(sortKey); }

    // Looks `p` up by its bytes: its byteEntry, or -1.
    void FindBytes(PendingKey& p) const {
        p.byteEntry = bytes_.Find(
            p.byteHash, [&](std::uint32_t e) { return keys_->View(static_cast<int>(e)) == p.key; }, p.redirected);
    }

    // Records update entry p.number (entries come in order). Its sort key
    // is made if FindBytes found no entry with its bytes.
    void Add(PendingKey& p) {
        if (p.byteEntry >= 0) return;
        FindBytes(p);  // an entry of the last few lines may have had its bytes
        if (p.byteEntry >= 0) return;
        const auto entry = static_cast<std::uint32_t>(p.number);
        long first = FindSorted(p);
        if (first < 0) {
            sorted_.Add(p.sortHash, entry, false, [&](std::uint32_t e) {
                return SortHash(KeySortKey(keys_->View(static_cast<int>(e))));
            });
            first = static_cast<long>(entry);
        }
        const bool redirected = first != static_cast<long>(entry);
        bytes_.Add(p.byteHash, entry, redirected,
                   [&](std::uint32_t e) { return Hash64(keys_->View(static_cast<int>(e))); });
        if (redirected) redirects_.emplace_back(entry, static_cast<std::uint32_t>(first));
    }

    // The first update entry whose key equals p's, else -1 (after FindBytes,
    // with the sort key made if that found nothing).
    long Find(const PendingKey& p) const {
        if (p.byteEntry < 0) return FindSorted(p);
        if (!p.redirected) return p.byteEntry;
        const auto at = std::lower_bound(redirects_.begin(), redirects_.end(),
                                         std::make_pair(static_cast<std::uint32_t>(p.byteEntry), std::uint32_t{0}));
        return static_cast<long>(at->second);
    }

private:
    // Byte-equal keys have the same sort key; others are checked against it.
    long FindSorted(const PendingKey& p) const {
        bool marked = false;
        return sorted_.Find(
            p.sortHash,
            [&](std::uint32_t e) {
                const std::string_view candidate = keys_->View(static_cast<int>(e));
                return candidate == p.key || HasSortKey(candidate, p.sortKey);
            },
            marked);
    }

    const TStringList* keys_;
    EntryTable bytes_;
    EntryTable sorted_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> redirects_;  // (entry, earlier equal entry), in order
};

// Runs `use` on every key of `lines` (keyOf cuts it from a line) in order,
// each looked up by its bytes and, where that found nothing, with its sort
// key made; the slots, candidate entries and candidate keys of both lookups
// are fetched ahead of use.
template <class KeyOf, class Use>
void ForEachKeyAhead(const TStringList& lines, const KeyIndex& index, KeyOf keyOf, Use use) {
    // Lines in flight, and when each step is done: the byte hash and its
    // home slot at once; the candidate's place in KeyList at 4, its key at
    // 8; the byte lookup at 12 and, for a key not found, its sort key and
    // home slot; that candidate's place at 16, its key at 20; use at 24.
    constexpr std::size_t kStep = 4;
    constexpr std::size_t kAhead = 6 * kStep;
    PendingKey ring[kAhead];
    const std::size_t n = static_cast<std::size_t>(lines.Count());
    const auto at = [&](std::size_t j, std::size_t back) -> PendingKey* {
        return j >= back && j - back < n ? &ring[(j - back) % kAhead] : nullptr;
    };
    const auto fetchEntry = [&](PendingKey& p, const EntryTable& table, std::uint64_t hash) {
        p.candidate = table.Candidate(hash);
        index.Keys().Prefetch(static_cast<int>(p.candidate));
    };
    const auto fetchKey = [&](const PendingKey& p) {
        if (p.candidate >= 0) Prefetch(index.Keys().View(static_cast<int>(p.candidate)).data());
    };
    // Oldest first: the ring slot a new line takes is the one just used.
    for (std::size_t j = 0; j < n + kAhead; ++j) {
        if (PendingKey* p = at(j, kAhead)) use(*p);
        if (PendingKey* p = at(j, 5 * kStep); p && p->sorted) fetchKey(*p);
        if (PendingKey* p = at(j, 4 * kStep); p && p->sorted) fetchEntry(*p, index.Sorted(), p->sortHash);
        if (PendingKey* p = at(j, 3 * kStep)) {
            index.FindBytes(*p);
            p->candidate = -1;
            if (p->byteEntry < 0) {
                const PendingKey& previous = ring[(j - 3 * kStep + kAhead - 1) % kAhead];
                if (j > 3 * kStep && previous.sorted && previous.key == p->key) {
                    // A key repeated from the line before (as in a run of
                    // empty lines) has its sort key already.
                    p->sortKey = previous.sortKey;
                    p->sortHash = previous.sortHash;
                } else {
                    p->sortKey.clear();
                    AppendKeySortKey(p->key, p->sortKey);
                    p->sortHash = KeyIndex::SortHash(p->sortKey);
                }
                p->sorted = true;
                Prefetch(index.Sorted().HomeSlot(p->sortHash));
            }
        }
        if (PendingKey* p = at(j, 2 * kStep)) fetchKey(*p);
        if (PendingKey* p = at(j, kStep)) fetchEntry(*p, index.Bytes(), p->byteHash);
        if (j < n) {  // cut the key, hash its bytes; ask for the home slot
            PendingKey& p = ring[j % kAhead];
            p.key = keyOf(lines.View(static_cast<int>(j)));
            p.number = j;
            p.byteHash = Hash64(p.key);
            p.byteEntry = -1;
            p.redirected = false;
            p.sorted = false;
            p.candidate = -1;
            Prefetch(index.Bytes().HomeSlot(p.byteHash));
        }
    }
}
