// The steps of a whole-file read on Windows (the sequence: Files.cpp).
#include "framework/files/Files_win32.h"

#include <algorithm>
#include <string>

#include "framework/core/Errors.h"
#include "framework/core/SystemError.h"
#include "framework/files/Calls_win32.h"
#include "framework/files/Steps.h"

namespace {

// Why an open failed: a folder at the name says access denied.
ErrorCause OpenFailure(const std::string& fileName, DWORD e) {
    const ErrorCause failed = CallCause(FileOp::Open, static_cast<long>(e));
    const DWORD attrs = win::GetFileAttributesA(fileName.c_str());
    if (e == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refused(Refusal::NotAFile, FileOp::Open);
    return failed;
}

std::int64_t Ticks(const LARGE_INTEGER& t) { return static_cast<std::int64_t>(t.QuadPart); }

// The handle a read kept open; null where none is kept.
HANDLE HeldHandle(const FileAsRead& asRead) { return asRead.hold ? asRead.hold->h.get() : nullptr; }

}  // namespace

bool StampOf(HANDLE h, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;
    if (!win::GetFileInformationByHandle(h, &info) ||
        !win::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times))
        return false;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.written = Ticks(times.LastWriteTime);
    stamp.changed = Ticks(times.ChangeTime);
    return true;
}

struct ReadSteps::Parts {
    explicit Parts(const std::string& name) : fileName(name) {}
    const std::string& fileName;
    ScopedHandle h;
    LARGE_INTEGER size{};
    FileStamp stamp;
};

ReadSteps::ReadSteps(const std::string& fileName) : p_(std::make_unique<Parts>(fileName)) {}
ReadSteps::~ReadSteps() = default;

Attempt ReadSteps::Open(bool keep) {
    // Shared with other readers; fails while anyone holds it open for writing.
    const std::string& fileName = p_->fileName;
    p_->h.reset(win::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!p_->h.valid()) {
        const DWORD e = ::GetLastError();
        if (MayPass(e, false)) return Attempt::Failed(CallCause(FileOp::Open, static_cast<long>(e)), true);
        return Attempt::Failed(OpenFailure(fileName, e), false);
    }
    // Only a file on a disk is a file to read: not a pipe or a device.
    if (win::GetFileType(p_->h.get()) != FILE_TYPE_DISK)
        return Attempt::Failed(Refused(Refusal::NotAFile, FileOp::Open), false);
    if (!win::GetFileSizeEx(p_->h.get(), &p_->size)) return Attempt::Failed(LastCause(FileOp::Read), false);
    if (keep && !StampOf(p_->h.get(), p_->stamp)) return Attempt::Failed(LastCause(FileOp::Read), false);
    return {};
}

std::uint64_t ReadSteps::ReportedSize() const { return static_cast<std::uint64_t>(p_->size.QuadPart); }
std::size_t ReadSteps::Most() const { return kIoChunk; }
std::size_t ReadSteps::LeastGrowth() const { return kIoChunk; }
const FileStamp& ReadSteps::Stamp() const { return p_->stamp; }

// Up to a chunk a call; a locked range is another program's hold.
Attempt ReadSteps::ReadSome(char* to, std::size_t n, std::size_t& got) {
    DWORD read = 0;
    if (win::ReadFile(p_->h.get(), to, static_cast<DWORD>(n), &read, nullptr)) {
        got = read;
        return {};
    }
    const DWORD e = ::GetLastError();
    if (!MayPass(e, false)) return Attempt::Failed(CallCause(FileOp::Read, static_cast<long>(e)), false);
    return Attempt::Failed(CallCause(FileOp::Read, ERROR_LOCK_VIOLATION), true);
}

// Kept open, shared with readers only: other programs that would write it
// wait until it is replaced.
Attempt ReadSteps::Finish(FileAsRead* asRead) {
    if (!asRead) return {};
    auto held = std::make_shared<HeldFile>();
    held->h.reset(p_->h.release());
    asRead->hold = std::move(held);
    return {};
}

// What the read kept open: shared with readers only, so no other program
// writes it meanwhile; read at an offset of its own.
std::size_t ReadAgainAt(const FileAsRead& asRead, const std::string& fileName, std::uint64_t offset, char* to,
                        std::size_t n) {
    const HANDLE h = HeldHandle(asRead);
    if (!h) throw EReadError(fileName, SystemCause(FileOp::Read, ERROR_INVALID_HANDLE));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (win::ReadFile(h, to, static_cast<DWORD>(std::min<std::size_t>(n, kIoChunk)), &got, &at)) return got;
    const DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return 0;
    throw EReadError(fileName, CallCause(FileOp::Read, static_cast<long>(e)));
}

bool KeptAsRead(const FileAsRead& asRead, const std::string& fileName) {
    const HANDLE h = HeldHandle(asRead);
    FileStamp now;
    if (!h || !StampOf(h, now)) throw EReadError(fileName, LastCause(FileOp::Read));
    return now == asRead.stamp;
}
