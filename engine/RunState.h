// How one run goes: set once its inputs are read, then read by each step.
// It replaces flags handed from step to step.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DataPieces.h"
#include "framework/core/TextBlock.h"

// Bytes of values: all, and those of the first half of the entries (the
// first n / 2), where a big run's second thread starts to copy them.
struct ValueBytes {
    std::size_t all = 0;
    std::size_t firstHalf = 0;
};

// What the matching found: the entries that take a value from a data line
// (`kept`), and the data lines that hold an entry (not empty, no separator)
// whose key no update entry has (`dropped`; their keys in `droppedKeys`,
// in the data file's order, where the run lists them).
struct MatchCounts {
    std::size_t kept = 0;
    std::size_t dropped = 0;
    std::vector<std::string> droppedKeys;
};

struct RunState {
    // Writes nothing: the run only finds what it would do.
    bool dryRun = false;
    // kqz.dat is big (ThreadedFrom): a second thread helps at each step.
    bool threaded = false;
    // The data file's lines back to back with CR LF, as they stand in its
    // text: only such a file can already be the new one, and its backup is
    // that text. Empty where the lines stand otherwise.
    std::optional<std::string_view> written;
    // The backup is written while the index is made, before the match
    // (threaded, and kqz.dat surely differs from the new lines); the values
    // are then copied on the second thread while the new lines are written.
    bool backupFirst = false;
    // kqz.dat is big (PiecesFrom): read and matched a piece at a time, its
    // text never whole; what that read saw of it.
    bool inPieces = false;
    DataShape pieces;

    // The data file's text (in pieces: the values taken from it) and one flag per update line, set where it is a
    // separator (a byte each: two threads set them at once).
    SharedText datText;
    std::vector<char> separators;
    // The update file starts with a byte-order mark: the new file does.
    bool updateBom = false;
    // The bytes of the update file's values.
    ValueBytes updValueBytes;
    // Found by the match.
    MatchCounts matched;

    // Whether the data lines are needed once matched: for a backup made
    // from them later.
    bool KeepsDataLines() const { return !written && !backupFirst && !dryRun; }
    // Whether the match lists the dropped keys (not only counts them).
    bool ListsDropped() const { return dryRun; }
};
