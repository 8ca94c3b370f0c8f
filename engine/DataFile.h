// kqz.dat as a run has it once read: its text held whole (a small file,
// whose bytes the check before the swap keeps anyway, or one that is its
// own backup), or read again a part at a time from what its read kept open
// (a big file never stands whole in memory). Both are cut, matched and
// backed up alike, a piece at a time.
#pragma once

#include <cstdint>
#include <exception>

#include "engine/DataPieces.h"
#include "framework/core/TextBlock.h"
#include "framework/files/Files.h"

struct DataFile {
    const FileAsRead* asRead = nullptr;
    SharedText held;  // the text, where it is held
    DataShape shape;  // what the last pass over it saw

    // Its bytes [from, to) (fewer where it is shorter now): where it is
    // held, where they stand.
    DataBytes Part(std::uint64_t from = 0, std::uint64_t to = UINT64_MAX) const;
    // The same, a failure to read raised as DataReadFailed: the run reports
    // it as it would a failure to read the file at the start.
    DataBytes PartAsInput(std::uint64_t from, std::uint64_t to) const;
    // Up to n of its bytes from `at` on, read as PartAsInput reads them.
    std::size_t ReadAt(std::uint64_t at, char* to, std::size_t n) const;
    // Whether the file still stands as read (a held text always does).
    bool StillAsRead() const;
    // The bytes of its backup: its lines as read, CR LF after each.
    std::uint64_t BackupBytes() const { return shape.lineBytes + 2 * std::uint64_t{shape.lines}; }
};

struct DataReadFailed {
    std::exception_ptr error;
};

// The backup, kqz.dat's lines as read: copied by the system where they
// stand in the writing form and the file is not held, else read again and
// written a piece at a time; they must be those matched (EFChangedError).
void WriteBackup(const DataFile& data, FileAsRead& datAsRead);
// What the backup's replace heeds: it takes kqz.dat's rights; kqz.upd is
// only ever read.
ReplaceRules BackupRules(FileAsRead& datAsRead);

// Whether the new lines would be kqz.dat's bytes as they stand.
bool RebuildsAsRead(const DataFile& data, bool bom);
