// The entries' values: the update file's own, or the user's from the data
// file where it has the key.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/Background.h"
#include "engine/DataFile.h"
#include "engine/KeyIndex.h"
#include "engine/RunState.h"
#include "framework/core/TextBlock.h"

// Fills the index with KeyList, the update keys.
void FillIndex(KeyIndex& index);

// The values of a big run still being copied on a second thread while the
// new lines are made from those copied already.
class ValuesCopied {
public:
    ValuesCopied() = default;  // all copied
    ValuesCopied(const ValuesCopied&) = delete;
    ValuesCopied& operator=(const ValuesCopied&) = delete;
    ~ValuesCopied() = default;  // waits for the copy

    // Waits until the first `count` entries' values stand in ValueList;
    // raises what the copy raised, if it failed.
    void Await(std::size_t count) const;

    // The copier's side: runs copy() on a thread of its own (or at once,
    // where the system gives none), which says how far it got with Copied.
    void Start(std::function<void()> copy);
    void Copied(std::size_t count) noexcept;

private:
    // A mutex and a condition variable, not atomic wait: MinGW's runtime
    // can miss the wake-up of an atomic wait and sleep for ever.
    mutable std::mutex mutex_;
    mutable std::condition_variable progress_;
    std::size_t copied_ = 0;
    bool failed_ = false;
    std::unique_ptr<Background> copier_;  // last: it is waited for first
};

// Fills ValueList from KeyList (update keys, KeyInLine views: a value
// follows its key) and the data file's lines, read a piece at a time, with
// the index of KeyList filled. Same result as scanning KeyList from the
// start for every data line: the first update entry with the same bytes
// takes the value, else the first with an equal key; later data lines win;
// a separator takes none. Only the values taken outlive their piece. Where
// `run.threaded`, the two halves of the file are matched at once, and the
// list is made in two halves at once, or, where the backup came first, on
// the second thread while the caller goes on (it awaits each value before
// it reads it). The index goes once the lines are matched. Sets
// `run.matched`, and `data.shape` to what the match saw of the file.
std::unique_ptr<ValuesCopied> TakeDataValues(std::unique_ptr<const KeyIndex> index, RunState& run, DataFile& data);
