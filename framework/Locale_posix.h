// The user's locale as the environment names it, for the ICU-based keys and
// text conversions.
#pragma once

#include <string>

struct UserLocale {
    std::string name;     // from LC_ALL, LC_COLLATE or LANG, the first set; else "C"
    std::string charset;  // the charset its text is in
    std::string icuName;  // for ICU: language and country; "" (root) for C/POSIX
    bool isC = false;
};

const UserLocale& TheUserLocale();
