// Whole-file reading and atomic replacement on Windows.
#include "framework/Handles_win32.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/Errors.h"
#include "framework/Files.h"
#include "framework/Waiting.h"

namespace {

// What another program's open handle gives: a sharing or lock violation, or
// the access-denied of a file whose delete waits for its last handle.
bool IsHeldFileError(DWORD e) {
    return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
}

// Virus scanners, backup programs and sync clients hold a file for seconds.
// A step they make fail is tried again after growing pauses, about ten
// seconds in all; the wait is shown while it lasts.
class Patience {
public:
    // Whether to try again after `error`; pauses first.
    bool Again(DWORD error) {
        if (!IsHeldFileError(error) || waited_ >= kTotalMs) return false;
        if (!shown_) shown_.emplace();
        const DWORD pause = std::min(pause_, kTotalMs - waited_);
        ::Sleep(pause);
        waited_ += pause;
        pause_ = std::min(pause_ * 2, kLongestPauseMs);
        return true;
    }

private:
    static constexpr DWORD kTotalMs = 10000;
    static constexpr DWORD kLongestPauseMs = 1000;
    DWORD pause_ = 50;
    DWORD waited_ = 0;
    std::optional<ScopedWaiting> shown_;
};

// What the new file takes over from the file it replaces, as replacing it
// in place would have kept: attributes, access list and creation time.
struct KeptTraits {
    static constexpr DWORD kAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = 0;
    FILETIME created{};
    std::vector<char> accessList;  // a security descriptor; empty where the volume keeps none
};

// A file's security descriptor with its access list; empty where the
// volume keeps none.
std::vector<char> AccessListOf(const std::string& name) {
    DWORD need = 0;
    ::GetFileSecurityA(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<char> sd(need);
    if (need == 0 || !::GetFileSecurityA(name.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need))
        sd.clear();
    return sd;
}

bool SameAccessList(std::vector<char>& a, std::vector<char>& b) {
    BOOL presentA = FALSE, presentB = FALSE, defaultedA = FALSE, defaultedB = FALSE;
    PACL aclA = nullptr;
    PACL aclB = nullptr;
    if (a.empty() || b.empty() || !::GetSecurityDescriptorDacl(a.data(), &presentA, &aclA, &defaultedA) ||
        !::GetSecurityDescriptorDacl(b.data(), &presentB, &aclB, &defaultedB))
        return a.empty() && b.empty();
    if (!presentA || !presentB || !aclA || !aclB) return presentA == presentB && !aclA == !aclB;
    return aclA->AclSize == aclB->AclSize && std::memcmp(aclA, aclB, aclA->AclSize) == 0;
}

KeptTraits TraitsOf(const std::string& fileName, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    KeptTraits kept;
    kept.attributes = data.dwFileAttributes & KeptTraits::kAttributes;
    kept.created = data.ftCreationTime;
    kept.accessList = AccessListOf(fileName);
    return kept;
}

// Applied to the temporary file before it takes the old one's place. The
// access list is set only where it differs from the one the new file got
// from its folder, so inherited rights stay inherited. One we could read
// but not keep stops the replace: the new file must not be open to more
// users than the old one was.
void GiveAccessList(const std::string& tmp, KeptTraits& kept, const std::string& fileName) {
    std::vector<char> fresh = AccessListOf(tmp);
    if (!kept.accessList.empty() && !SameAccessList(kept.accessList, fresh) &&
        !::SetFileSecurityA(tmp.c_str(), DACL_SECURITY_INFORMATION, kept.accessList.data()))
        throw EFCreateError(fileName);
}

void GiveTraits(HANDLE h, const std::string& tmp, KeptTraits& kept, const std::string& fileName) {
    if (!::SetFileTime(h, &kept.created, nullptr, nullptr)) throw EFCreateError(fileName);
    GiveAccessList(tmp, kept, fileName);
}

// The full name the system knows a file or folder by, its links followed;
// empty if it cannot be opened.
std::string FinalNameOf(const std::string& name) {
    ScopedHandle h(::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::string path(MAX_PATH, '\0');
    for (DWORD n = 0; h.valid();) {
        n = ::GetFinalPathNameByHandleA(h.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) break;
        const bool fits = n < path.size();
        path.resize(n);  // when too small, n counts the closing NUL too
        if (fits) return path;
    }
    return {};
}

// Volume and file index of what a name stands for, opened for no access at
// all: that needs no sharing, not even with a file we hold ourselves.
bool FileIdOf(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    ScopedHandle h(::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && ::GetFileInformationByHandle(h.get(), &info);
}

// Whether replacing the file named `fileName` would change what `shown`
// shows through its links. A replace puts a new file at the name itself,
// never through a link there: only a link at `shown` can lead to it.
bool ChangesWhatShows(const std::string& fileName, const std::string& shown) {
    const auto cut = fileName.find_last_of("\\/:");
    std::string folder = FinalNameOf(cut == std::string::npos ? "." : fileName.substr(0, cut + 1));
    const std::string shows = FinalNameOf(shown);
    if (folder.empty() || shows.empty()) return false;
    if (folder.back() != '\\') folder += '\\';
    return ::lstrcmpiA((folder + fileName.substr(cut == std::string::npos ? 0 : cut + 1)).c_str(), shows.c_str()) == 0;
}

// Removes a temporary file left by a killed run: only a plain file that is
// not read-only. Returns ERROR_SUCCESS, or why it is still there.
DWORD RemoveLeftover(const std::string& tmp) {
    const DWORD attrs = ::GetFileAttributesA(tmp.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : e;
    }
    if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0)
        return ERROR_FILE_EXISTS;  // not one of ours
    return ::DeleteFileA(tmp.c_str()) ? ERROR_SUCCESS : ::GetLastError();
}

// The temporary file, always a new file of our own; a leftover someone
// still holds is waited for. Anything else at its name is the create error.
HANDLE NewTempFile(const std::string& tmp, const std::string& fileName) {
    Patience patience;
    for (;;) {
        DWORD e = RemoveLeftover(tmp);
        if (e == ERROR_SUCCESS) {
            const HANDLE h = ::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                           nullptr);
            if (h != INVALID_HANDLE_VALUE) return h;
            e = ::GetLastError();
            // Removed, yet still there: its delete waits for another
            // program's handle. Windows says access denied, Wine that it exists.
            if (e == ERROR_FILE_EXISTS) e = ERROR_ACCESS_DENIED;
        }
        if (!patience.Again(e)) throw EFCreateError(fileName);
    }
}

std::int64_t Ticks(const LARGE_INTEGER& t) { return static_cast<std::int64_t>(t.QuadPart); }

// The stamp of an open file; false where it cannot be had.
bool StampOf(HANDLE h, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;
    if (!::GetFileInformationByHandle(h, &info) ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times))
        return false;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.written = Ticks(times.LastWriteTime);
    stamp.changed = Ticks(times.ChangeTime);
    return true;
}

// The bytes at an offset: how many were read, 0 at the end, -1 on failure.
long long ReadAt(HANDLE h, std::uint64_t at, char* buffer, std::size_t n) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(n, kIoChunk)), &got, &where))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

// Whether the name still stands for the file as read, unchanged: raises
// EFChangedError when it does not. Gives ERROR_SUCCESS, or why the name
// cannot be looked at now (another program holding it, to be waited for).
DWORD CheckStillAsRead(const std::string& fileName, const FileAsRead& asRead) {
    const ScopedHandle h(::CreateFileA(fileName.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD e = ::GetLastError();
        if (IsHeldFileError(e)) return e;
        throw EFChangedError(fileName);  // gone, or no file to read any more
    }
    FileStamp now;
    if (!StampOf(h.get(), now) ||
        !StillAsRead(asRead, now, [&h](std::uint64_t at, char* buffer, std::size_t n) {
            return ReadAt(h.get(), at, buffer, n);
        }))
        throw EFChangedError(fileName);
    return ERROR_SUCCESS;
}

// Gathers pieces and writes them a chunk at a time.
class HandleOut final : public FileOut {
public:
    explicit HandleOut(HANDLE h) : FileOut(std::size_t{1} << 20), h_(h) {}
    using FileOut::Flush;

private:
    void Drain(std::string_view bytes) override {
        if (!WriteAll(h_, bytes)) throw EWriteError();
    }
    HANDLE h_;
};

}  // namespace

bool NamesOneFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    return FileIdOf(a, ia) && FileIdOf(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

SharedText ReadWholeFile(const std::string& fileName, FileAsRead* asRead) {
    // Shared with other readers; fails while anyone holds it open for writing.
    ScopedHandle h(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) throw EFOpenError(fileName);
    // Only a file on a disk is a file to read: not a pipe or a device.
    LARGE_INTEGER size;
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(h.get(), &size))
        throw EFOpenError(fileName);
    if (static_cast<unsigned long long>(size.QuadPart) >= static_cast<std::size_t>(-1)) throw EOutOfMemory();
    FileStamp stamp;
    if (asRead && !StampOf(h.get(), stamp)) throw EFOpenError(fileName);

    // Read to the end, whatever size it reports; that size is the first guess.
    auto text = std::make_shared<TextBlock>(static_cast<std::size_t>(size.QuadPart));
    std::size_t got = 0;
    for (;;) {
        if (got == text->capacity()) {
            // One byte's probe first, so a file of its reported size costs no copy.
            char probe;
            DWORD n = 0;
            if (!::ReadFile(h.get(), &probe, 1, &n, nullptr)) throw EReadError();
            if (n == 0) break;
            const std::size_t cap = text->capacity();
            text->SetSize(got);
            text->Grow(cap + (cap > kIoChunk ? cap : kIoChunk));
            text->data()[got++] = probe;
        }
        const std::size_t left = text->capacity() - got;
        const DWORD want = left > kIoChunk ? kIoChunk : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::ReadFile(h.get(), text->data() + got, want, &n, nullptr)) throw EReadError();
        if (n == 0) break;
        got += n;
    }
    text->SetSize(got);
    if (asRead) {
        asRead->stamp = stamp;
        asRead->bytes = got <= kComparedBytesUpTo ? text : nullptr;
        // Kept open, shared with readers only: other programs that would
        // write it wait until it is replaced.
        asRead->hold = std::shared_ptr<void>(h.release(), [](void* held) { ::CloseHandle(held); });
    }
    return text;
}

void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules) {
    if (!rules.untouched.empty() && ChangesWhatShows(fileName, rules.untouched)) throw EFCreateError(fileName);
    WIN32_FILE_ATTRIBUTE_DATA old{};
    const bool exists = ::GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &old) != 0;
    if (exists && (old.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        throw EFCreateError(fileName);
    KeptTraits kept = exists ? TraitsOf(fileName, old) : KeptTraits{};
    // A backup takes the access list of the file whose lines it holds (where
    // the volume keeps any), whoever made an older backup.
    const bool backup = !rules.backupOf.empty();
    if (backup) kept.accessList = AccessListOf(rules.backupOf);

    const std::string tmp = TempFileNameFor(fileName);
    ScopedHandle h(NewTempFile(tmp, fileName));
    try {
        HandleOut out(h.get());
        content(out);
        out.Flush();
        if (!::FlushFileBuffers(h.get())) throw EWriteError();
        if (exists) GiveTraits(h.get(), tmp, kept, fileName);
        else if (backup) GiveAccessList(tmp, kept, fileName);
        if (!::CloseHandle(h.release())) throw EWriteError();
        if (exists && !::SetFileAttributesA(tmp.c_str(), kept.attributes != 0 ? kept.attributes
                                                                                : FILE_ATTRIBUTE_NORMAL))
            throw EFCreateError(fileName);
        // Let go first: a file that is open cannot be replaced. Then the
        // check that no other program wrote it meanwhile, as late as can be,
        // again before each try.
        if (rules.asRead) rules.asRead->hold.reset();
        CallBeforeRenameHook(fileName);
        Patience patience;
        for (;;) {
            DWORD e = rules.asRead ? CheckStillAsRead(fileName, *rules.asRead) : ERROR_SUCCESS;
            if (e == ERROR_SUCCESS) {
                if (::MoveFileExA(tmp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    break;
                e = ::GetLastError();
            }
            if (!patience.Again(e)) throw EFCreateError(fileName);
        }
    } catch (...) {
        h.reset();
        ::SetFileAttributesA(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(tmp.c_str());
        throw;
    }
}
