// The outcome messages of a run: the program shows them, and the read-me
// in the zip quotes them (app/LiesMich.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "engine/Update.h"

extern const char* const UpdatedMessage;
extern const char* const UpToDateMessage;  // nothing to change: nothing written
extern const char* const FilesMissingMessage;

// The line below UpdatedMessage or UpToDateMessage: what the run did.
std::string RunSummary(const RunCounts& counts);
// Its counts alone: kept, new and dropped entries, with a full stop.
std::string CountsLine(const RunCounts& counts);

// The lines below a failure's message, as the read-me and the manual page
// list them: what the first says (its words for kqz.dat, without the
// system's code) and what to do.
struct DetailHelp {
    const char* says;
    const char* todo;
};
extern const DetailHelp kDetailHelp[];
extern const std::size_t kDetailHelpCount;
