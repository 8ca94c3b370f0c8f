// What the program says on its command line (Linux; Windows takes no
// arguments): help, version and the usage error. The manual page quotes
// the same texts (app/ManPage.cpp).
#pragma once

#include <string>

// The exit status of a command line the program does not take.
constexpr int kUsageErrorStatus = 2;

// The options, each with what it does, as the help and the manual page list them.
struct OptionText {
    const char* name;
    const char* does;
    const char* shortName = nullptr;  // the same option in one letter, where it has one
};
extern const OptionText ProgramOptions[4];

// "ravarirada" and the version, as set in the build.
extern const char* const ProgramVersion;

// For --help: what the tool does, its files, its options and exit status.
std::string HelpText();
// For --version.
std::string VersionText();
// One line for standard error naming an argument the program does not take.
std::string UsageErrorText(const std::string& argument);
