// Links on Windows (Files_win32.cpp): a replace puts a new file at the name
// itself, never through a link there.
#pragma once

#include <string>

// Whether replacing the file named `fileName` would change what `shown`
// shows through its links: only a link at `shown` can lead to it.
bool ChangesWhatShows(const std::string& fileName, const std::string& shown);
