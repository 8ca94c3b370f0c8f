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
#include "engine/KeyIndex.h"
#include "framework/core/TextBlock.h"

// Bytes of values: all, and those of the first half of the entries (the
// first n / 2), where a big run's second thread starts to copy them.
struct ValueBytes {
    std::size_t all = 0;
    std::size_t firstHalf = 0;
};

// What the matching found: the entries that take a value from a data line
// (`kept`), and the data lines that hold an entry (not empty, no separator)
// whose key no update entry has (`dropped`).
struct MatchCounts {
    std::size_t kept = 0;
    std::size_t dropped = 0;
};

// Whether a line is empty: its key (its first field) is empty and no comma
// follows it. Its text must go on after it (a NUL at the end).
inline bool IsEmptyLine(std::string_view key) { return key.empty() && *key.data() != ','; }
// Whether a line's key makes a separator: "---" or more dashes, no comma.
inline bool IsSeparatorKey(std::string_view key) { return key.substr(0, 3) == "---" && key.data()[key.size()] != ','; }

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

// Fills ValueList from KeyList (views into the update file's text: a value
// follows its key) and DatList (the lines of `datText`, as CutLines made
// them), with the index of KeyList filled. Same result as scanning KeyList
// from the start for every data line: the first update entry with the same
// bytes takes the value, else the first with an equal key; later data lines
// win; a separator takes none. `updValueBytes`: the bytes of the update
// file's values. With `threaded`, the data lines are matched in two parts at
// once, and the values copied in two halves at once, or, `alongside`, on
// the second thread while the caller goes on (it awaits each value before
// it reads it). The index goes once the lines are matched, before the
// values are copied; `matched` is called then, for the caller to let go of
// more; the data file's text is let go of once the values are copied.
// `counts`: what the matching found.
std::unique_ptr<ValuesCopied> TakeDataValues(std::unique_ptr<const KeyIndex> index,
                                             const std::vector<char>& separators, SharedText datText,
                                             const ValueBytes& updValueBytes, bool threaded, bool alongside,
                                             const std::function<void()>& matched, MatchCounts& counts);

// The value that follows a key in its line's text: after the key's comma to
// the next comma or line end; without a comma, empty at the line's end. The
// text ends in a NUL.
std::string_view ValueAfter(std::string_view key);
