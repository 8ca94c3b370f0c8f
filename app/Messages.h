// The outcome messages of a run: the program shows them, and the read-me
// in the zip quotes them (app/LiesMich.cpp).
#pragma once

#include <string>

#include "engine/Update.h"

extern const char* const UpdatedMessage;
extern const char* const FilesMissingMessage;

// The line below UpdatedMessage: what the run did.
std::string RunSummary(const RunCounts& counts);
