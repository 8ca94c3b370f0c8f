// The process as started and as it ends (Process_posix.cpp /
// Process_win32.cpp): its set-up, its executable, the arguments it takes
// and the exit status it gives.
#pragma once

#include <string>
#include <vector>

// Sets the process up before anything else runs. POSIX: a write past the
// file-size limit (ulimit -f) fails as a write error, so the temporary file
// is removed and the error shown, instead of the signal (SIGXFSZ) killing
// the process. Likewise a write to standard error or output whose reader
// has gone fails (SIGPIPE ignored), and the exit status stays the
// outcome's. Windows has no such signals: nothing to set up.
void SetUpProcess();

// Full path of the running executable (UTF-8); empty if unknown.
std::string ExecutablePath();
// File name of the running executable, without its folder (UTF-8).
std::string ExecutableFileName();

// The arguments the program takes from its command line, without its own
// name. Linux: those given, for a command started from a terminal or a
// script. Windows: none; the tool is started from the shell and ignores
// anything else it is given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The exit status of a run that did (true) or did not (false) reach its
// goal. Linux: 0 or 1, so that a script can tell. Windows: 0 either way, as
// callers there have always been given.
int OutcomeExitStatus(bool succeeded);

// The folder the program works in (its current folder), UTF-8 where the
// system says; empty if unknown.
std::string WorkingFolder();
