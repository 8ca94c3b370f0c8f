// Which symbolic links the POSIX files follow, and where a name leads
// (Files_posix.cpp).
#pragma once

#include <optional>
#include <string>

// Follows the symbolic links in every part of `name`, so that a linked data
// file keeps its link and its target is what gets read or replaced; with
// `followLast` false a link at the end is left as it stands. A link is
// followed only when it is the caller's own or its owner owns what it points
// to; a chain is taken one link at a time under that rule. Nothing when a
// link on the way may not be followed (or they never end). What does not
// exist is left as named: opening or creating it says so.
std::optional<std::string> ResolveLinks(const std::string& name, bool followLast = true);

// Whether replacing the file at `path` (links resolved, or a link itself)
// would change what the name `shown` shows: `path` is that name, its
// target or a link on the way there, one name in one folder.
bool ChangesWhatShows(const std::string& path, const std::string& shown);

// The folder part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);
