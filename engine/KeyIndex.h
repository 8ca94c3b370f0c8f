// The index of the update keys: from a key's sort key to the first entry
// with that key (KeysAhead.h feeds it a few keys ahead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EntryTable.h"
#include "engine/Twins.h"
#include "framework/core/StringList.h"
#include "framework/keys/Keys.h"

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
// bytes, though an earlier one may be equal to it (`twins_`).
class KeyIndex {
public:
    explicit KeyIndex(const TStringList& keys)
        : keys_(&keys),
          sorted_(static_cast<std::size_t>(keys.Count()), static_cast<std::size_t>(keys.Count())),
          twins_(keys),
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
        if (View(static_cast<std::size_t>(first)) != p.key) twins_.Add(p.key, entry);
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

    // The first entry with the key's bytes where one differs from `first`,
    // the first entry equal to the key; else `first`.
    long SameBytesFirst(long first, std::string_view key) const {
        if (first < 0 || twins_.Empty() || View(static_cast<std::size_t>(first)) == key) return first;
        const long twin = twins_.Find(key);
        return twin >= 0 ? twin : first;
    }

    const TStringList* keys_;
    EntryTable sorted_;
    TwinTable twins_;
    std::vector<bool> repeated_;  // entries with an earlier equal entry
};
