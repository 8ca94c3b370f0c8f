// The update file's side of a run: its lines cut into key, value and
// description, and what they say about entries.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/RunState.h"

// Key and description of every update line, as views into UpdList's text
// (KeyList and TailList share it); the values follow once the data file's
// are known. A big run cuts the two halves at once. Sets the run's
// separators and the bytes of the update file's values.
void IndexUpdateLines(RunState& run);
// Whether an update line names a key (HasEntries): an update without one
// would leave kqz.dat no value.
bool HasEntries();
// The update's entries: its lines but separators and empty lines.
std::size_t Entries(const std::vector<char>& separators);
