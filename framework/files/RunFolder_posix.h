// The current folder as the run's lock holds it open (RunLock_posix.cpp):
// the replaces flush it through that descriptor instead of opening another.
#pragma once

// The descriptor, or -1 where no run holds the current folder.
int RunFolderFd();
