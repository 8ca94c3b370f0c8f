// One run at a time in a folder. Two runs on the same files at once would
// meet at each other's locks and fail with the create error; a run started
// while another one works waits for it instead (Patience: about ten
// seconds, shown), then does its own run on what the other one left. After
// that wait it goes on all the same, and the files' own locks still keep
// the two apart. Nothing is created for it: the folder itself is locked
// (POSIX), or a name the system keeps in memory (Windows).
#pragma once

#include <memory>
#include <string>

// The folder's lock, each platform's own (RunLock_posix.cpp, RunLock_win32.cpp).
struct FolderLock;

class RunLock {
public:
    // Waits for any other run on the files in fileName's folder.
    explicit RunLock(const std::string& fileName);
    // For the tests: whether this run has the folder to itself (false where
    // the folder cannot be locked, or the other run outlasted the wait).
    bool Held() const noexcept { return held_ != nullptr; }

private:
    std::shared_ptr<FolderLock> held_;
};

