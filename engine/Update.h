// The update run: rebuilds kqz.dat from kqz.upd, keeping the user's values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/core/Errors.h"
#include "framework/core/StringList.h"

extern TStringList DatList;    // data lines as read: a run holds them a piece at a time (DataPieces.h), so it stays empty
extern TStringList UpdList;    // update lines as read, until cut into the three lists
extern TStringList KeyList;    // one entry per update line: key,
extern TStringList ValueList;  //   value (the user's, where the data file has the key)
extern TStringList TailList;   //   and description
extern bool LoadFailed;        // an input could not be read
extern ErrorCause LoadError;   //   and why: the first of the two that failed

// What the last run did. The entries are the update's lines but separators
// and empty lines: `kept` took the value of a data line with their key, the
// others (`added`) keep the update's value. `dropped`: the data lines (not
// empty, no separator) whose key no update entry has; they stand only in
// the backup now. `unchanged`: kqz.dat was as it would be rebuilt, and
// nothing was written. `droppedKeys`: the keys of those lines, in the data
// file's order; only a dry run lists them.
struct RunCounts {
    std::size_t kept = 0;
    std::size_t added = 0;
    std::size_t dropped = 0;
    bool unchanged = false;
    std::vector<std::string> droppedKeys;
    std::vector<std::string> unchecked{};  // what a dry run could not look at
};
extern RunCounts LastRun;

extern const char* const DatFileName;
extern const char* const UpdFileName;
extern const char* const BackupFileName;

// The update run. Another program that writes kqz.dat after it was read
// and before it is replaced keeps its change: the run starts again on the
// new content, three runs at most, and then raises EFChangedError. Another
// run in the same folder is waited for first (RunLock). A dry run reads,
// checks and matches as the update does, fills LastRun (with the dropped
// keys), LoadFailed and LoadError alike and raises the same errors, but
// writes no file.
enum class RunMode { Update, DryRun };
void RunUpdate(RunMode mode = RunMode::Update);
