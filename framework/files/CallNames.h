// What the named call tables of both platforms share (Calls_posix.cpp,
// Calls_win32.cpp): a call's name and the call of a name, in the list of
// names the table's X-macro makes, and the cause of a failed call.
#pragma once

#include <cstddef>
#include <cstring>

#include "framework/core/Errors.h"

// A failed call's cause: its step and code and, where the call last made
// through the table on this thread failed with that code, the call's name;
// `refusal` where a rule of ours reads the code so.
ErrorCause CallCause(FileOp op, long code, Fault refusal = Fault::None);

template <class Call, std::size_t N>
const char* NameIn(const char* const (&names)[N], Call call) noexcept {
    const auto i = static_cast<std::size_t>(call);
    return i < N ? names[i] : "?";
}

// The call of that name; Call::count where there is none.
template <class Call, std::size_t N>
Call CallIn(const char* const (&names)[N], const char* name) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (std::strcmp(names[i], name) == 0) return static_cast<Call>(i);
    return Call::count;
}
