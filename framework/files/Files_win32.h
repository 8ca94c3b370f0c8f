// What the Windows read and replace steps share (Files_win32.cpp,
// Replace_win32.cpp): private to the file layer.
#pragma once

#include "framework/files/Files.h"
#include "framework/files/Handles_win32.h"

// The stamp of an open file; false where it cannot be had.
bool StampOf(HANDLE h, FileStamp& stamp);

// What a read keeps of the data file for its replace: the file open,
// shared with readers only.
struct HeldFile {
    ScopedHandle h;
};
