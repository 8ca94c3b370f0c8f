// The system's error codes (errno on POSIX, GetLastError on Windows) as the
// user meets them (SystemError_posix.cpp / SystemError_win32.cpp).
#pragma once

#include <string>

#include "framework/core/Errors.h"

// Whether a code may come of another program's hold that passes, and so
// is worth waiting for: never; always; or only at the steps of a replace
// (Windows: the access denied of a file whose delete waits for its last
// handle, where a read meets a real lack of rights).
enum class Passes { Never, Always, AtReplace };

// How a code is met, by the texts and by the steps alike.
struct CodeClass {
    Fault fault = Fault::Other;
    Passes passes = Passes::Never;
};

// The one classifier of the system's codes, each platform's own table.
CodeClass ClassOfCode(long code);

// Whether a step failing with `code` is worth trying again after a pause;
// `replacing`: a step of a replace.
inline bool MayPass(long code, bool replacing) {
    const Passes p = ClassOfCode(code).passes;
    return p == Passes::Always || (replacing && p == Passes::AtReplace);
}

// The system's own text for a code, in the user's language, as UTF-8;
// empty where the system has none.
std::string SystemTextOf(long code);
