// Every Windows call the file layer makes on files, folders and locks, by
// name, as SQLite's OS layer keeps them (and as Calls_posix.h does on
// POSIX): a test makes any of them fail by name with any GetLastError code
// (SetWin32CallHook), or puts a call of its own in the table (fileCalls)
// and the real one back.
#pragma once

#include <functional>

#include "framework/files/CallNames.h"
#include "framework/files/Handles_win32.h"

// Each call: its name, its slot in the table, and what it gives on failure.
#define KQE_WIN32_CALLS(X)                                                         \
    X(CreateFileA, createFile, INVALID_HANDLE_VALUE)                               \
    X(ReadFile, readFile, FALSE)                                                   \
    X(WriteFile, writeFile, FALSE)                                                 \
    X(FlushFileBuffers, flushFileBuffers, FALSE)                                   \
    X(SetFileTime, setFileTime, FALSE)                                             \
    X(GetFileSecurityA, getFileSecurity, FALSE)                                    \
    X(SetFileSecurityA, setFileSecurity, FALSE)                                    \
    X(GetFileAttributesA, getFileAttributes, INVALID_FILE_ATTRIBUTES)              \
    X(GetFileAttributesExA, getFileAttributesEx, FALSE)                            \
    X(SetFileAttributesA, setFileAttributes, FALSE)                                \
    X(GetFileType, getFileType, FILE_TYPE_UNKNOWN)                                 \
    X(GetFileSizeEx, getFileSizeEx, FALSE)                                         \
    X(GetFileInformationByHandle, getFileInformationByHandle, FALSE)               \
    X(GetFileInformationByHandleEx, getFileInformationByHandleEx, FALSE)           \
    X(GetFinalPathNameByHandleA, getFinalPathNameByHandle, 0)                      \
    X(MoveFileExA, moveFileEx, FALSE)                                              \
    X(DeleteFileA, deleteFile, FALSE)                                              \
    X(CreateMutexA, createMutex, nullptr)                                          \
    X(WaitForSingleObject, waitForSingleObject, WAIT_FAILED)                       \
    X(CloseHandle, closeHandle, FALSE)

// The calls in use: the system's, unless a test put its own in.
struct FileCalls {
#define KQE_SLOT(name, slot, fails) decltype(&::name) slot = &::name;
    KQE_WIN32_CALLS(KQE_SLOT)
#undef KQE_SLOT
};
inline FileCalls fileCalls;

enum class Win32Call {
#define KQE_ENUM(name, slot, fails) name,
    KQE_WIN32_CALLS(KQE_ENUM)
#undef KQE_ENUM
        count
};

const char* NameOf(Win32Call call) noexcept;
// The call of that name; count where there is none.
Win32Call CallNamed(const char* name) noexcept;

// For tests: asked before every call; a result other than 0 fails the call
// with that GetLastError code. Empty (the default): every call is made.
using Win32CallHook = std::function<DWORD(Win32Call)>;
void SetWin32CallHook(Win32CallHook hook);

namespace win {

// Whether the hook fails this call (its code set as the last error).
bool Refused(Win32Call call);
// Notes how the call just made went, for the cause of its failure.
void Noted(Win32Call call, bool failed) noexcept;

// A close that fails has still let go of the handle, as the system's does.
inline void LetGo(HANDLE h) {
    const DWORD error = ::GetLastError();
    fileCalls.closeHandle(h);
    ::SetLastError(error);
}

#define KQE_CALL(name, slot, fails)                                                           \
    template <class... Args>                                                                  \
    inline auto name(Args... args) {                                                          \
        using Result = decltype(fileCalls.slot(args...));                                     \
        if (Refused(Win32Call::name)) {                                                       \
            if constexpr (Win32Call::name == Win32Call::CloseHandle) LetGo(args...);          \
            Noted(Win32Call::name, true);                                                     \
            return Result(fails);                                                             \
        }                                                                                     \
        const Result r = fileCalls.slot(args...);                                             \
        Noted(Win32Call::name, r == Result(fails));                                           \
        return r;                                                                             \
    }
KQE_WIN32_CALLS(KQE_CALL)
#undef KQE_CALL

}  // namespace win

// The failure of the call just made, at a step.
inline ErrorCause LastCause(FileOp op) { return CallCause(op, static_cast<long>(::GetLastError())); }
