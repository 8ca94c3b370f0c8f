// Which lines take their entry straight from the update's order, and
// which are looked up at once or left to the index a few lines later.
#pragma once

#include <cstddef>

#include "engine/KeyIndex.h"
#include "framework/keys/Keys.h"

// With `updateOrder`, the lines are expected to follow the update's order,
// as a data file this tool wrote does: a key that has the bytes of one of
// the few update keys after the one the line before matched takes that
// entry, with no sort key and no lookup. A line that misses those soon
// after one that took its entry so is looked up at once, and the next line
// is tried after what it found: the update brings new entries in runs of
// any length. Now and then a line is looked up at once however long ago the
// last one was taken in order, so a file that falls out of step finds it
// again. The numbers were tuned with bench/run; they are no limit.
class InOrderGuess {
public:
    InOrderGuess(const KeyIndex& index, bool updateOrder)
        : index_(index), updateOrder_(updateOrder), entries_(static_cast<std::size_t>(index.Keys().Count())) {}

    // Starts p, whose key and number are set, on its way: its entry taken
    // in order or looked up at once, else its sort key made. True where it
    // is left to a lookup later (its home slot is worth fetching).
    bool Start(PendingKey& p) {
        p.entry = -1;
        p.lookedUp = false;
        p.candidate = -1;
        if (TakeInOrder(p)) return false;
        ++sinceInOrder_;
        MakeSortKey(p);
        if (updateOrder_ && (sinceInOrder_ <= kLookUpNow || sinceInOrder_ % kProbeEvery == 0)) {
            p.entry = index_.Find(p);
            p.lookedUp = true;
            if (p.entry >= 0) next_ = static_cast<std::size_t>(p.entry) + 1;
            return false;
        }
        return true;
    }

private:
    // Update keys tried after the one matched last: new entries come alone
    // or in short runs.
    static constexpr std::size_t kNextTried = 3;
    // Lines after one taken in order that are looked up at once; after
    // that, one line in kProbeEvery.
    static constexpr std::size_t kLookUpNow = 4;
    static constexpr std::size_t kProbeEvery = 16;

    bool TakeInOrder(PendingKey& p) {
        for (std::size_t e = next_; updateOrder_ && e < next_ + kNextTried && e < entries_; ++e) {
            if (index_.View(e) == p.key) {
                p.entry = static_cast<long>(e);
                next_ = e + 1;
                sinceInOrder_ = 0;
                previous_ = nullptr;
                return true;
            }
        }
        return false;
    }

    void MakeSortKey(PendingKey& p) {
        if (previous_ && p.key == previous_->key) {
            // A key repeated from the line before (as in a run of empty
            // lines) has its sort key already.
            p.sortKey = previous_->sortKey;
            p.hash = previous_->hash;
        } else {
            p.sortKey.clear();
            AppendKeySortKey(p.key, p.sortKey);
            p.hash = KeyIndex::Hash(p.sortKey);
        }
        previous_ = &p;
    }

    const KeyIndex& index_;
    const bool updateOrder_;
    const std::size_t entries_;
    std::size_t next_ = 0;                  // the update entry after the one matched last
    std::size_t sinceInOrder_ = 0;          // lines since the last one that took its entry in order
    const PendingKey* previous_ = nullptr;  // the line before, if its sort key is made
};
