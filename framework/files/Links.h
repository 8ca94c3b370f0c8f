// Links, private to the file layer: what a replace may change through them
// (Links_posix.cpp, Links_win32.cpp) and the folder part of a path
// (Links.cpp).
#pragma once

#include <string>

// Where a name leads: on POSIX judged from opened folders (Links_posix.h),
// on Windows the name itself (Links_win32.h).
struct Place;

// Whether replacing `place` would change what the name `shown` shows:
// `place` is that name, its target or a link on the way there.
bool ChangesWhatShows(const Place& place, const std::string& shown);

// The characters that end a path's folder part ("/"; on Windows also "\\"
// and a drive's ":"), in the platform's Links file.
extern const char kFolderEnds[];

// The folder part of a path, its last separator kept ("." for a bare name).
std::string DirectoryOf(const std::string& path);
