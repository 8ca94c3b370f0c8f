// How one run goes: set once its inputs are read, then read by each step.
// It replaces flags handed from step to step.
#pragma once

#include <cstddef>
#include <string>
#include <vector>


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
    // The backup is written while the index is made, before the match
    // (threaded, and kqz.dat surely differs from the new lines); the values
    // are then copied on the second thread while the new lines are written.
    bool backupFirst = false;
    // One flag per update line, set where it is a separator (a byte each:
    // two threads set them at once).
    std::vector<char> separators;
    // The update file starts with a byte-order mark: the new file does.
    bool updateBom = false;
    // The bytes of the update file, and of its values.
    std::size_t updBytes = 0;
    ValueBytes updValueBytes;
    // Found by the match.
    MatchCounts matched;

    // Whether the match lists the dropped keys (not only counts them).
    bool ListsDropped() const { return dryRun; }
};
