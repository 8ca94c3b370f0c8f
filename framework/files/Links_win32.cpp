// Links on Windows.
#include "framework/files/Links_win32.h"

#include "framework/files/Calls_win32.h"
#include "framework/files/Handles_win32.h"
#include "framework/files/Steps.h"

const char kFolderEnds[] = "\\/:";

namespace {

// The full name the system knows a file or folder by, its links followed;
// empty if it cannot be opened.
std::string FinalNameOf(const std::string& name) {
    ScopedHandle h(win::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::string path(MAX_PATH, '\0');
    for (DWORD n = 0; h.valid();) {
        n = win::GetFinalPathNameByHandleA(h.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) break;
        const bool fits = n < path.size();
        path.resize(n);  // when too small, n counts the closing NUL too
        if (fits) return path;
    }
    return {};
}

}  // namespace

bool ChangesWhatShows(const Place& place, const std::string& shown) {
    const std::string& fileName = place.name;
    const auto cut = fileName.find_last_of(kFolderEnds);
    std::string folder = FinalNameOf(DirectoryOf(fileName));
    const std::string shows = FinalNameOf(shown);
    if (folder.empty() || shows.empty()) return false;
    if (folder.back() != '\\') folder += '\\';
    return ::lstrcmpiA((folder + fileName.substr(cut == std::string::npos ? 0 : cut + 1)).c_str(), shows.c_str()) == 0;
}

// Volume and file index of what a name stands for, opened for no access at
// all: that needs no sharing, not even with a file we hold ourselves.
bool FileIdOf(const std::string& name, FileId& id) {
    ScopedHandle h(win::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !win::GetFileInformationByHandle(h.get(), &info)) return false;
    id = FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}
