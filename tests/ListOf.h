// A string list holding these lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/core/StringList.h"

inline TStringList ListOf(std::vector<std::string> lines) {
    TStringList list;
    list.Assign(std::move(lines));
    return list;
}
