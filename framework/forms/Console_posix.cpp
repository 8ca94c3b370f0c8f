// Standard error and output on POSIX systems.
#include <unistd.h>

#include <cerrno>

#include <string>

#include "framework/files/Handles_posix.h"
#include "framework/forms/Console.h"
#include "framework/core/Text.h"

// The cast discards WriteAll's result, so the caller gets no word of a failed write; WriteStdOut
// returns it.
void WriteStdErr(const std::string& text) { (void)WriteAll(STDERR_FILENO, ToUserCharset(text)); }

long WriteStdOut(const std::string& text) { return WriteAll(STDOUT_FILENO, ToUserCharset(text)) ? 0 : errno; }
