// The system's error codes (errno on POSIX, GetLastError on Windows) as the
// user meets them (SystemError_posix.cpp / SystemError_win32.cpp).
#pragma once

#include <string>

// The kinds of failure our own detail texts name.
enum class SystemKind {
    Other,        // the system's own text says it
    Missing,      // no such file or folder
    NoRights,     // access denied
    NotAFile,     // a folder or device where a file should be
    Held,         // another program holds it
    ReadOnlyVolume,
    Full,         // disk or quota full
    TooBig,       // over the file-size limit
    OutOfMemory,
};

SystemKind KindOfSystemCode(long code);

// The system's own text for a code, in the user's language, as UTF-8;
// empty where the system has none.
std::string SystemTextOf(long code);
