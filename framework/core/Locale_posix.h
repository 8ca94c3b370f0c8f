// The user's locale as the environment names it, for the ICU-based keys and
// text conversions: LC_CTYPE decides the charset and the case rules.
#pragma once

#include <string>

// The locale name the C library takes for a category from the environment:
// LC_ALL, then the category's own variable (e.g. "LC_COLLATE"), then LANG,
// the first that is set and not empty; else "C". An alias ("german",
// "turkish") becomes the name the system's alias file gives it.
std::string LocaleNameFor(const char* categoryVariable);

struct UserLocale {
    // From LC_CTYPE: the charset the files' text and standard error are in.
    std::string charset;
    bool ctypeIsC = false;  // C/POSIX: no charset of its own (ASCII; UTF-8 passes)
    // Whether letter case follows the Turkic rule for i (Turkish, Azeri).
    bool turkicCase = false;
};

const UserLocale& TheUserLocale();
