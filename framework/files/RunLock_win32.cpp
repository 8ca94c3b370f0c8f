// The run's lock on Windows: a mutex named after the folder's identity,
// kept by the system in memory, given up when the process ends however it
// ends (then the next owner finds it abandoned, and takes it).
#include <cstdio>

#include "framework/files/Calls_win32.h"
#include "framework/files/Handles_win32.h"
#include "framework/files/Links.h"
#include "framework/files/RunLock.h"
#include "framework/files/Steps.h"

// The mutex taken, given back when the run ends.
struct FolderLock {
    explicit FolderLock(HANDLE taken) : mutex(taken) {}
    ~FolderLock() {
        ::ReleaseMutex(mutex);
        FileHandleTraits::Close(mutex);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    const HANDLE mutex;
};

std::shared_ptr<FolderLock> TryLockFolderOf(const std::string& fileName, bool& busy) {
    const std::string folder = DirectoryOf(fileName);
    const ScopedHandle dir(win::CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!dir.valid() || !win::GetFileInformationByHandle(dir.get(), &info)) return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "Local\\kqeupdater-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    const HANDLE mutex = win::CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return nullptr;
    const DWORD got = win::WaitForSingleObject(mutex, 0);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        busy = got == WAIT_TIMEOUT;
        FileHandleTraits::Close(mutex);
        return nullptr;
    }
    return std::make_shared<FolderLock>(mutex);
}
