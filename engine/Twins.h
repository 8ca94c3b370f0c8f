// The update entries that a key with their bytes goes to, though an
// earlier entry is equal to them: by their bytes, the first of those whose
// bytes differ from the first equal one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/EntryTable.h"
#include "framework/core/StringList.h"

// Rare: asked only where it holds any.
class TwinTable {
public:
    explicit TwinTable(const TStringList& keys)
        : keys_(&keys), table_(static_cast<std::size_t>(keys.Count()), 0) {}

    bool Empty() const { return empty_; }

    // Adds `entry`, whose bytes are `key`, unless an entry with those bytes
    // is there already.
    void Add(std::string_view key, std::uint32_t entry) {
        if (Find(key) >= 0) return;
        table_.Add(Hash64(key), entry, [&](std::uint32_t e) { return Hash64(View(e)); });
        empty_ = false;
    }

    // The entry with the key's bytes, else -1.
    long Find(std::string_view key) const {
        return table_.Find(Hash64(key), [&](std::uint32_t e) { return View(e) == key; });
    }

private:
    std::string_view View(std::size_t entry) const { return keys_->View(static_cast<int>(entry)); }

    const TStringList* keys_;
    EntryTable table_;
    bool empty_ = true;
};
