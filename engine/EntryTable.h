// The table under the index of the update keys: entry numbers by 64-bit
// hashes, open addressing.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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
