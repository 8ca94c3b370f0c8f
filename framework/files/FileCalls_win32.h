// The Windows calls the file layer makes on the files, in one table, as
// SQLite's OS layer keeps its own: a test puts a failing call in and the
// real one back, to see what the program makes of each failure.
#pragma once

#include "framework/files/Handles_win32.h"

struct FileCalls {
    decltype(&::CreateFileA) createFile = &::CreateFileA;
    decltype(&::ReadFile) readFile = &::ReadFile;
    decltype(&::WriteFile) writeFile = &::WriteFile;
    decltype(&::FlushFileBuffers) flushFileBuffers = &::FlushFileBuffers;
    decltype(&::SetFileTime) setFileTime = &::SetFileTime;
    decltype(&::SetFileSecurityA) setFileSecurity = &::SetFileSecurityA;
    decltype(&::SetFileAttributesA) setFileAttributes = &::SetFileAttributesA;
    decltype(&::MoveFileExA) moveFileEx = &::MoveFileExA;
    decltype(&::DeleteFileA) deleteFile = &::DeleteFileA;
    decltype(&::CloseHandle) closeHandle = &::CloseHandle;
};

// The calls in use.
inline FileCalls fileCalls;
