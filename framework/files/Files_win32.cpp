// Whole-file reading and atomic replacement on Windows.
#include "framework/files/Handles_win32.h"

#include <algorithm>
#include <string>

#include "framework/core/Errors.h"
#include "framework/files/FileCalls_win32.h"
#include "framework/files/Files.h"
#include "framework/files/Links_win32.h"
#include "framework/files/Patience.h"
#include "framework/files/Rights_win32.h"

namespace {

// What another program's open handle gives a writer: a sharing or lock
// violation, or the access-denied of a file whose delete waits for its
// last handle.
bool IsHeldFileError(DWORD e) {
    return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
}

// What it gives a reader: a sharing violation at the open (it has the file
// open for writing, or shares nothing), a lock violation at a locked range.
bool IsHeldFromReaders(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION; }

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
    return fileCalls.deleteFile(tmp.c_str()) ? ERROR_SUCCESS : ::GetLastError();
}

// The temporary file, always a new file of our own; a leftover someone
// still holds is waited for. Anything else at its name is the create error.
HANDLE NewTempFile(const std::string& tmp, const std::string& fileName) {
    Patience patience;
    for (;;) {
        DWORD e = RemoveLeftover(tmp);
        ErrorCause cause = SystemCause(FileOp::Remove, e);
        if (e == ERROR_SUCCESS) {
            const HANDLE h = fileCalls.createFile(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) return h;
            e = ::GetLastError();
            cause = SystemCause(FileOp::Create, e);
            // Removed, yet still there: its delete waits for another
            // program's handle. Windows says access denied, Wine that it exists.
            if (e == ERROR_FILE_EXISTS) {
                e = ERROR_ACCESS_DENIED;
                cause.refusal = Refusal::Held;
            }
        }
        if (!patience.Again(IsHeldFileError(e))) throw EFCreateError(fileName, cause);
    }
}

// Why an open failed: a folder at the name says access denied.
ErrorCause OpenFailure(const std::string& fileName, DWORD e) {
    const DWORD attrs = ::GetFileAttributesA(fileName.c_str());
    if (e == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refused(Refusal::NotAFile, FileOp::Open);
    return SystemCause(FileOp::Open, static_cast<long>(e));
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
    if (!fileCalls.readFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(n, kIoChunk)), &got, &where))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

// Whether the name still stands for the file as read, unchanged: raises
// EFChangedError when it does not. Gives ERROR_SUCCESS, or why the name
// cannot be looked at now (another program holding it, to be waited for).
DWORD CheckStillAsRead(const std::string& fileName, const FileAsRead& asRead) {
    const ScopedHandle h(fileCalls.createFile(fileName.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// Puts the temporary file in the file's place. Our hold of the file is let
// go first: a file that is open cannot be replaced. Then the check that no
// other program wrote it meanwhile, as late as can be, again before each try.
void SwapIn(const std::string& tmp, const std::string& fileName, FileAsRead* asRead) {
    if (asRead) asRead->hold.reset();
    CallBeforeRenameHook(fileName);
    Patience patience;
    for (;;) {
        DWORD e = asRead ? CheckStillAsRead(fileName, *asRead) : ERROR_SUCCESS;
        FileOp op = FileOp::Check;
        if (e == ERROR_SUCCESS) {
            if (fileCalls.moveFileEx(tmp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return;
            e = ::GetLastError();
            op = FileOp::Rename;
        }
        if (!patience.Again(IsHeldFileError(e))) throw EFCreateError(fileName, SystemCause(op, e));
    }
}

// Gathers pieces and writes them a chunk at a time.
class HandleOut final : public FileOut {
public:
    HandleOut(HANDLE h, const std::string& fileName) : FileOut(std::size_t{1} << 20), h_(h), fileName_(fileName) {}
    using FileOut::Flush;

private:
    void Drain(std::string_view bytes) override {
        if (!WriteAll(h_, bytes, fileCalls.writeFile))
            throw EWriteError(fileName_, SystemCause(FileOp::Write, static_cast<long>(::GetLastError())));
    }
    HANDLE h_;
    const std::string& fileName_;
};

// One try at reading the whole file: its bytes, or null where another
// program holds it (why in `held`, to be waited for).
SharedText ReadOnce(const std::string& fileName, FileAsRead* asRead, DWORD& held) {
    // Shared with other readers; fails while anyone holds it open for writing.
    ScopedHandle h(fileCalls.createFile(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) {
        held = ::GetLastError();
        if (IsHeldFromReaders(held)) return nullptr;
        throw EFOpenError(fileName, OpenFailure(fileName, held));
    }
    // Only a file on a disk is a file to read: not a pipe or a device.
    LARGE_INTEGER size;
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw EFOpenError(fileName, Refused(Refusal::NotAFile, FileOp::Open));
    if (!::GetFileSizeEx(h.get(), &size)) throw EFOpenError(fileName, LastCause(FileOp::Read));
    FileStamp stamp;
    if (asRead && !StampOf(h.get(), stamp)) throw EFOpenError(fileName, LastCause(FileOp::Read));

    // Up to a chunk a call; a locked range is another program's hold.
    held = ERROR_LOCK_VIOLATION;
    const HANDLE from = h.get();
    SharedText text = ReadToEnd(static_cast<std::uint64_t>(size.QuadPart), kIoChunk, kIoChunk,
                                [from, &fileName](char* to, std::size_t n) -> long long {
                                    DWORD got = 0;
                                    if (fileCalls.readFile(from, to, static_cast<DWORD>(n), &got, nullptr)) return got;
                                    const DWORD e = ::GetLastError();
                                    if (IsHeldFromReaders(e)) return -1;
                                    throw EReadError(fileName, SystemCause(FileOp::Read, static_cast<long>(e)));
                                });
    if (!text) return nullptr;
    if (asRead) {
        NoteAsRead(*asRead, stamp, text);
        // Kept open, shared with readers only: other programs that would
        // write it wait until it is replaced.
        asRead->hold = std::shared_ptr<void>(h.release(), [](void* open) { ::CloseHandle(open); });
    }
    return text;
}

}  // namespace

SharedText ReadWholeFile(const std::string& fileName, FileAsRead* asRead) {
    // A file another program holds (open for writing, or shared with none)
    // is waited for as a replace waits; read anew from its start each time.
    Patience patience;
    for (;;) {
        DWORD held = ERROR_SUCCESS;
        if (SharedText text = ReadOnce(fileName, asRead, held)) return text;
        if (patience.Again(true)) continue;
        if (held == ERROR_LOCK_VIOLATION) throw EReadError(fileName, SystemCause(FileOp::Read, static_cast<long>(held)));
        throw EFOpenError(fileName, SystemCause(FileOp::Open, static_cast<long>(held)));
    }
}

void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules) {
    if (rules.backupSource && NamesOneFile(fileName, rules.backupOf)) rules.backupSource->hold.reset();
    if (!rules.untouched.empty() && ChangesWhatShows(fileName, rules.untouched))
        throw EFCreateError(fileName, Refused(Refusal::Untouchable, FileOp::Create));
    WIN32_FILE_ATTRIBUTE_DATA old{};
    const bool exists = ::GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &old) != 0;
    if (exists && (old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw EFCreateError(fileName, Refused(Refusal::NotAFile, FileOp::Create));
    if (exists && (old.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        throw EFCreateError(fileName, Refused(Refusal::ReadOnly, FileOp::Create));
    KeptTraits kept = exists ? TraitsOf(fileName, old) : KeptTraits{};
    // A backup takes the access list of the file whose lines it holds (where
    // the volume keeps any), whoever made an older backup.
    const bool backup = !rules.backupOf.empty();
    if (backup) kept.accessList = AccessListOf(rules.backupOf);

    const std::string tmp = TempFileNameFor(fileName);
    ScopedHandle h(NewTempFile(tmp, fileName));
    try {
        HandleOut out(h.get(), fileName);
        content(out);
        out.Flush();
        if (!fileCalls.flushFileBuffers(h.get())) throw EWriteError(fileName, LastCause(FileOp::Flush));
        if (exists) GiveTraits(h.get(), tmp, kept, fileName);
        else if (backup) GiveAccessList(tmp, kept, fileName);
        // Closing writes out what the system still holds.
        if (!fileCalls.closeHandle(h.release())) throw EWriteError(fileName, LastCause(FileOp::Flush));
        if (exists && !fileCalls.setFileAttributes(tmp.c_str(), kept.attributes != 0 ? kept.attributes
                                                                                      : FILE_ATTRIBUTE_NORMAL))
            throw EFCreateError(fileName, LastCause(FileOp::Rights));
        SwapIn(tmp, fileName, rules.asRead);
    } catch (...) {
        // The real calls: whatever failed above, the temporary file goes.
        h.reset();
        ::SetFileAttributesA(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileA(tmp.c_str());
        throw;
    }
}
