// Process and memory helpers (System_posix.cpp / System_win32.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Allocations from this size on are large buffers (AllocateLarge).
constexpr std::size_t kLargeBuffer = std::size_t{2} << 20;

// Memory for a large buffer, freed with std::free; nullptr if there is
// none. Where the system has large pages, the buffer lies on their bounds
// and asks for them: first touches of fresh memory dominate big runs, and a
// buffer's unaligned ends would otherwise take small pages.
void* AllocateLarge(std::size_t size) noexcept;

// Sets the process up before anything else runs. POSIX: a write past the
// file-size limit (ulimit -f) fails as a write error, so the temporary file
// is removed and the error shown, instead of the signal (SIGXFSZ) killing
// the process. Windows has no such signal: nothing to set up.
void SetUpProcess();

// Full path of the running executable (UTF-8); empty if unknown.
std::string ExecutablePath();
// File name of the running executable, without its folder (UTF-8).
std::string ExecutableFileName();

// Writes UTF-8 text to standard error in the user's charset, with no
// newline translation.
void WriteStdErr(const std::string& text);

// Writes UTF-8 text to standard output in the user's charset; false if it
// could not all be written.
bool WriteStdOut(const std::string& text);

// The arguments the program takes from its command line, without its own
// name. Linux: those given, for a command started from a terminal or a
// script. Windows: none; the tool is started from the shell and ignores
// anything else it is given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The exit status of a run that did (true) or did not (false) reach its
// goal. Linux: 0 or 1, so that a script can tell. Windows: 0 either way, as
// callers there have always been given.
int OutcomeExitStatus(bool succeeded);
