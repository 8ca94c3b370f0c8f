// The detail below a failure's headline: which file, what was wrong and
// what the user can do, in our own German words, the same on every
// platform. UTF-8, lines joined by "\n"; empty where the cause says nothing.
#pragma once

#include <string>

#include "framework/core/Errors.h"

// `folder`: where the file was looked for, named where given.
std::string DetailOf(const ErrorCause& cause, const std::string& folder = {});
