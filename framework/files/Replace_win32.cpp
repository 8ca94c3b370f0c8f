// The steps of an atomic replace on Windows (the sequence: Replace.cpp).
#include <algorithm>
#include <string>

#include "framework/core/Errors.h"
#include "framework/core/SystemError.h"
#include "framework/files/Calls_win32.h"
#include "framework/files/Files_win32.h"
#include "framework/files/Links_win32.h"
#include "framework/files/Rights_win32.h"
#include "framework/files/Steps.h"

namespace {

// Removes a temporary file left by a killed run: only a plain file that is
// not read-only. Returns ERROR_SUCCESS, or why it is still there.
DWORD RemoveLeftover(const std::string& tmp) {
    const DWORD attrs = win::GetFileAttributesA(tmp.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : e;
    }
    if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0)
        return ERROR_FILE_EXISTS;  // not one of ours
    return win::DeleteFileA(tmp.c_str()) ? ERROR_SUCCESS : ::GetLastError();
}

// The temporary file, always a new file of our own; a leftover someone
// still holds is a hold that may pass. Anything else at its name is the
// create error.
Attempt NewTempFile(const std::string& tmp, ScopedHandle& h) {
    DWORD e = RemoveLeftover(tmp);
    ErrorCause cause = CallCause(FileOp::Remove, e);
    if (e == ERROR_SUCCESS) {
        h.reset(win::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.valid()) return {};
        e = ::GetLastError();
        cause = CallCause(FileOp::Create, e);
        // Removed, yet still there: its delete waits for another
        // program's handle. Windows says access denied, Wine that it exists.
        if (e == ERROR_FILE_EXISTS) {
            e = ERROR_ACCESS_DENIED;
            cause.refusal = Refusal::Held;
        }
    }
    return Attempt::Failed(cause, MayPass(e, true));
}

// The bytes at an offset: how many were read, 0 at the end, -1 on failure.
long long ReadAt(HANDLE h, std::uint64_t at, char* buffer, std::size_t n) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!win::ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(n, kIoChunk)), &got, &where))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

// Gathers pieces and writes them a chunk at a time.
class HandleOut final : public FileOut {
public:
    HandleOut(HANDLE h, const std::string& fileName) : FileOut(std::size_t{1} << 20), h_(h), fileName_(fileName) {}
    using FileOut::Flush;

private:
    void Drain(std::string_view bytes) override {
        if (!WriteAll(h_, bytes, [](auto... a) { return win::WriteFile(a...); }))
            throw EWriteError(fileName_, CallCause(FileOp::Write, static_cast<long>(::GetLastError())));
    }
    HANDLE h_;
    const std::string& fileName_;
};

}  // namespace

struct ReplaceSteps::Parts {
    Parts(const std::string& name, const ReplaceRules& r) : fileName(name), rules(r) {}
    const std::string& fileName;
    const ReplaceRules& rules;
    bool exists = false;
    WIN32_FILE_ATTRIBUTE_DATA old{};  // as LookAtOld found it
    KeptTraits kept;
    std::string tmp;
    ScopedHandle h;
};

ReplaceSteps::ReplaceSteps(const std::string& fileName, const ReplaceRules& rules)
    : p_(std::make_unique<Parts>(fileName, rules)) {}
ReplaceSteps::~ReplaceSteps() = default;

// The name is judged where each call takes it.
Attempt ReplaceSteps::JudgeName() { return {}; }

bool ReplaceSteps::ChangesWhatShows(const std::string& shown) const {
    return ::ChangesWhatShows(Place{p_->fileName}, shown);
}

ReplaceSteps::Old ReplaceSteps::LookAtOld() {
    p_->exists = win::GetFileAttributesExA(p_->fileName.c_str(), GetFileExInfoStandard, &p_->old) != 0;
    const DWORD attributes = p_->old.dwFileAttributes;
    return {p_->exists, (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0, (attributes & FILE_ATTRIBUTE_READONLY) != 0};
}

Attempt ReplaceSteps::KeepOld() {
    const std::string& fileName = p_->fileName;
    if (p_->exists) p_->kept = TraitsOf(fileName, p_->old);
    // A backup takes the access list of the file whose lines it holds (where
    // the volume keeps any), whoever made an older backup.
    if (!p_->rules.backupOf.empty()) p_->kept.accessList = AccessListOf(p_->rules.backupOf);
    return {};
}

Attempt ReplaceSteps::CreateTemp() {
    p_->tmp = TempFileNameFor(p_->fileName);
    return NewTempFile(p_->tmp, p_->h);
}

Attempt ReplaceSteps::GiveRights() {
    if (p_->exists) return GiveTraits(p_->h.get(), p_->tmp, p_->kept);
    if (!p_->rules.backupOf.empty()) return GiveAccessList(p_->tmp, p_->kept);
    return {};
}

Attempt ReplaceSteps::Write(const std::function<void(FileOut&)>& content) {
    HandleOut out(p_->h.get(), p_->fileName);
    content(out);
    out.Flush();
    if (!win::FlushFileBuffers(p_->h.get())) return Attempt::Failed(LastCause(FileOp::Flush), false);
    return {};
}

// Closing writes out what the system still holds. Our hold of the file is
// let go: a file that is open cannot be replaced.
Attempt ReplaceSteps::Seal(FileAsRead* asRead) {
    if (!win::CloseHandle(p_->h.release())) return Attempt::Failed(LastCause(FileOp::Flush), false);
    const DWORD attributes = p_->kept.attributes != 0 ? p_->kept.attributes : FILE_ATTRIBUTE_NORMAL;
    if (p_->exists && !win::SetFileAttributesA(p_->tmp.c_str(), attributes))
        return Attempt::Failed(LastCause(FileOp::Rights), false);
    if (asRead) asRead->hold.reset();
    return {};
}

// Another program holding the name now is waited for; a name gone, or no
// file to read any more, is a change.
Attempt ReplaceSteps::StillAsRead(const FileAsRead& asRead) {
    const ScopedHandle h(win::CreateFileA(p_->fileName.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const Attempt changed = Attempt::Failed(Refused(Refusal::Changed, FileOp::Check), false);
    if (!h.valid()) {
        const DWORD e = ::GetLastError();
        return MayPass(e, true) ? Attempt::Failed(CallCause(FileOp::Check, static_cast<long>(e)), true) : changed;
    }
    FileStamp now;
    if (!StampOf(h.get(), now) ||
        !::StillAsRead(asRead, now, [&h](std::uint64_t at, char* buffer, std::size_t n) {
            return ReadAt(h.get(), at, buffer, n);
        }))
        return changed;
    return {};
}

Attempt ReplaceSteps::Swap() {
    if (win::MoveFileExA(p_->tmp.c_str(), p_->fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD e = ::GetLastError();
    return Attempt::Failed(CallCause(FileOp::Rename, static_cast<long>(e)), MayPass(e, true));
}

// The move wrote through to the disk.
Attempt ReplaceSteps::FlushFolder() { return {}; }

// Windows takes no arguments, so it has no dry run to check for.
Attempt ReplaceSteps::CheckRoom(std::uint64_t, std::vector<std::string>&) { return {}; }

// The real calls, past the table: whatever a test made fail on the way,
// the temporary file goes.
void ReplaceSteps::RemoveTemp() noexcept {
    p_->h.reset();
    ::SetFileAttributesA(p_->tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(p_->tmp.c_str());
}
