// What a file that replaces another keeps on Windows (Files_win32.cpp):
// attributes, access list and creation time.
#pragma once

#include <string>
#include <vector>

#include "framework/files/Handles_win32.h"
#include "framework/files/Steps.h"

struct KeptTraits {
    static constexpr DWORD kAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = 0;
    FILETIME created{};
    std::vector<char> accessList;  // a security descriptor; empty where the volume keeps none
};

// A file's security descriptor with its access list; empty where the
// volume keeps none.
std::vector<char> AccessListOf(const std::string& name);

// What the file `fileName`, as `data` describes it, would pass on.
KeptTraits TraitsOf(const std::string& fileName, const WIN32_FILE_ATTRIBUTE_DATA& data);

// Gives the temporary file `tmp` the kept access list. It is set only where
// it differs from the one the new file got from its folder, so inherited
// rights stay inherited. One we could read but not keep stops the replace
// (its cause returned): the new file must not be open to more
// users than the old one was. Done, or why not.
Attempt GiveAccessList(const std::string& tmp, KeptTraits& kept);

// The creation time (through the open handle `h`) and the access list.
Attempt GiveTraits(HANDLE h, const std::string& tmp, KeptTraits& kept);
