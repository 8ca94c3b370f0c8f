// The new lines of kqz.dat, one per entry of KeyList, ValueList and
// TailList, CR LF after each; `bom`: the first starts with the update
// file's byte-order mark.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/Values.h"
#include "framework/files/Files.h"

// Writes them to kqz.dat as they are made: they never stand whole in
// memory. Each waits for its value where they are still being copied. The
// file must still be as read; kqz.upd is only ever read.
void WriteDataLines(FileAsRead& datAsRead, const ValuesCopied& values, bool bom);
// What kqz.dat's replace heeds: kqz.dat as read, and kqz.upd untouched.
ReplaceRules DataFileRules(FileAsRead& datAsRead);

// How many bytes they make, once their values are copied.
std::uint64_t RebuiltBytes(const ValuesCopied& values, bool bom);

// Whether they would be these bytes exactly; compared piece by piece,
// without building them.
bool RebuildsTo(std::string_view bytes, bool bom);
// The same for bytes given a stretch at a time: next() gives the next
// stretch, empty at the end.
bool RebuildsTo(const std::function<std::string_view()>& next, bool bom);
