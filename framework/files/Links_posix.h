// Where a name leads on POSIX systems: judged part by part from opened
// folders, so that what was judged is what gets used (Files_posix.cpp).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/core/Errors.h"
#include "framework/files/Handles_posix.h"
#include "framework/files/Links.h"

// Whether two looks at files saw the same file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name's last part and the opened folder that holds it. Every later step
// (open, create, rename, flush) is made relative to that folder, never by
// the name again, so a folder swapped on the way meanwhile changes nothing.
struct Place {
    std::shared_ptr<UniqueFd> folder;  // null: the current folder
    bool listable = true;              // opened for reading (it can be flushed), else as a path only
    std::string base;                  // the last part
    std::optional<struct stat> found;  // what stood there when judged (not followed), if anything

    int Dir() const { return folder ? folder->get() : AT_FDCWD; }
    // Whether an open descriptor is the file judged here.
    bool IsFound(const struct stat& st) const { return found && SameFile(*found, st); }
};

// Follows the symbolic links in every part of `name`, so that a linked data
// file keeps its link and its target is what gets read or replaced; with
// `followLast` false a link at the end is left as it stands. A link is
// followed only when it is the caller's own or its owner owns what it points
// to; a chain is taken one link at a time under that rule. Nothing when a
// link on the way may not be followed (why: LinkNotFollowed), a folder on
// the way is missing or cannot be opened (why: its errno), or a part
// changed while it was judged (why: Changed). A last part that does not
// exist is left as named: opening or creating it says so.
std::optional<Place> Locate(const std::string& name, bool followLast, ErrorCause& why);
