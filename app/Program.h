// The program's run. With no arguments: initialise, create the form (which
// updates), loop, and report any error that escaped; the exit status tells
// the outcome where the platform's callers read it (OutcomeExitStatus).
// Arguments (only Linux passes any, see ProgramArguments) ask for the help
// or the version, or are a usage error; then no file is touched.
#pragma once

#include <string>
#include <vector>

int ProgramMain(const std::vector<std::string>& arguments = {});

// Writes an answer (help, version, the dry run's) to standard output and
// gives the exit status: where it cannot be written, a script must see the
// failure, and standard error says why.
int Answered(const std::string& text);
