// Standard error and output, for the texts of a run without windows and
// of the command line (Console_posix.cpp / Console_win32.cpp).
#pragma once

#include <string>

// Writes UTF-8 text to standard error in the user's charset, with no
// newline translation.
void WriteStdErr(const std::string& text);

// Writes UTF-8 text to standard output in the user's charset: 0, or the
// system's code where it could not all be written (-1 where there is no
// standard output).
long WriteStdOut(const std::string& text);
