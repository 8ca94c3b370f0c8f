// Whole-file reading and atomic replacement on Windows.
#include "framework/Handles_win32.h"

#include <string>

#include "framework/Errors.h"
#include "framework/Files.h"

namespace {

bool IsTransientReplaceError(DWORD e) {
    return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::string ReadWholeFile(const std::string& fileName) {
    // Shared with other readers; fails while anyone holds it open for writing.
    ScopedHandle h(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) throw EFOpenError(fileName);
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h.get(), &size)) throw EFOpenError(fileName);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::string chunk(kIoChunk, '\0');
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h.get(), chunk.data(), kIoChunk, &got, nullptr)) throw EReadError();
        if (got == 0) break;
        bytes.append(chunk.data(), got);
    }
    return bytes;
}

void ReplaceWholeFile(const std::string& fileName, std::string_view bytes) {
    const DWORD attrs = ::GetFileAttributesA(fileName.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        throw EFCreateError(fileName);

    const std::string tmp = TempFileNameFor(fileName);
    ScopedHandle h(::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    if (!h.valid()) throw EFCreateError(fileName);
    try {
        if (!WriteAll(h.get(), bytes)) throw EWriteError();
        if (!::FlushFileBuffers(h.get())) throw EWriteError();
        if (!::CloseHandle(h.release())) throw EWriteError();
        // Scanners and indexers hold files briefly: retry for about half a second.
        for (int attempt = 0;; ++attempt) {
            if (::MoveFileExA(tmp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                break;
            if (attempt >= 10 || !IsTransientReplaceError(::GetLastError())) throw EFCreateError(fileName);
            ::Sleep(50);
        }
    } catch (...) {
        h.reset();
        ::DeleteFileA(tmp.c_str());
        throw;
    }
}
