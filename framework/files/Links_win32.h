// Links on Windows (Links_win32.cpp): a replace puts a new file at the name
// itself, never through a link there.
#pragma once

#include <string>

#include "framework/files/Links.h"

// The name as given: the system follows its links at each open.
struct Place {
    std::string name;
};
