// Win32 file access and locale-aware key comparison for the framework core.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "framework/Classes.h"

namespace {

// Owns a file handle; closes it on scope exit unless released.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h) noexcept : h_(h) {}
    ~ScopedHandle() {
        if (valid()) ::CloseHandle(h_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const noexcept { return h_; }
    // Both values count as empty: CreateFileA reports failure as INVALID_HANDLE_VALUE, while other
    // Win32 calls use null.
    bool valid() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Hands ownership to the caller, who must close the handle; the destructor then finds nothing
    // to close.
    HANDLE release() noexcept {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

// Upper bound for one read or write call, 16 MiB, which keeps each count well inside a DWORD.
constexpr DWORD kChunk = 1u << 24;

// Writes in pieces and advances by what was really written, so a short write is simply continued:
// 40 MiB goes out as 16, 16 and 8. A successful call that wrote nothing counts as failure, or the
// loop would never end.
void WriteAll(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > kChunk ? kChunk : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!::WriteFile(h, bytes.data(), want, &done, nullptr) || done == 0) throw EWriteError();
        bytes.remove_prefix(done);
    }
}

// Errors that may pass once another process lets go of the target file; ReplaceWholeFile gives up
// at once on any other code.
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
    // The size only reserves room. The loop below decides the real length by reading until a call
    // returns zero bytes.
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::string chunk(kChunk, '\0');
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h.get(), chunk.data(), kChunk, &got, nullptr)) throw EReadError();
        if (got == 0) break;
        bytes.append(chunk.data(), got);
    }
    return bytes;
}

void ReplaceWholeFile(const std::string& fileName, std::string_view bytes) {
    // Failed attributes, as for a file that does not exist yet, do not stop the write; only a
    // read-only file or a directory is refused here.
    const DWORD attrs = ::GetFileAttributesA(fileName.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        throw EFCreateError(fileName);

    const std::string tmp = TempFileNameFor(fileName);
    // Share mode 0 makes a second run's open of the same temporary file fail while this one is
    // writing. CREATE_ALWAYS empties a leftover file.
    ScopedHandle h(::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    if (!h.valid()) throw EFCreateError(fileName);
    try {
        WriteAll(h.get(), bytes);
        // Flushed before the move, so the final name is not switched to contents that are still
        // only cached.
        if (!::FlushFileBuffers(h.get())) throw EWriteError();
        // Must be closed before the move, since the handle shares no delete access and would block
        // the rename. Releasing it first keeps the catch block from closing it twice.
        if (!::CloseHandle(h.release())) throw EWriteError();
        // Scanners and indexers hold files briefly: retry for about half a second.
        for (int attempt = 0;; ++attempt) {
            if (::MoveFileExA(tmp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                break;
            // Attempts 0 to 10 make eleven tries with ten sleeps of 50 ms between them.
            if (attempt >= 10 || !IsTransientReplaceError(::GetLastError())) throw EFCreateError(fileName);
            ::Sleep(50);
        }
    } catch (...) {
        // Still open if writing or flushing threw; an open handle without delete sharing would
        // make the deletion fail.
        if (h.valid()) ::CloseHandle(h.release());
        ::DeleteFileA(tmp.c_str());
        throw;
    }
}

// ---- keys ------------------------------------------------------------------
namespace {
// Shared by KeysEqual and AppendKeySortKey so that both ignore case in the same way.
constexpr DWORD kCompareFlags = NORM_IGNORECASE;

// The API wants a positive length; an empty key goes in as "" with -1.
const char* KeyText(std::string_view key, int& len) {
    if (key.empty()) {
        // -1 tells the API to stop at the terminating zero, which the literal has and a
        // string_view need not have.
        len = -1;
        return "";
    }
    len = static_cast<int>(key.size());
    return key.data();
}
}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    int la = 0;
    int lb = 0;
    const char* pa = KeyText(a, la);
    const char* pb = KeyText(b, lb);
    // A failed comparison returns 0, which differs from CSTR_EQUAL, so it reads as "not equal".
    return ::CompareStringA(LOCALE_USER_DEFAULT, kCompareFlags, pa, la, pb, lb) == CSTR_EQUAL;
}

// Appends one tagged key and leaves the earlier contents of out alone. 'T' marks a locale sort key
// and 'B' raw bytes, so the two kinds cannot be mistaken for each other.
void AppendKeySortKey(std::string_view key, std::string& out) {
    int len = 0;
    const char* text = KeyText(key, len);
    const std::size_t base = out.size();
    // First guess at the room: a 10-byte key gets 92 bytes. If that is too small, the loop asks
    // for the exact size and tries again.
    int room = static_cast<int>(key.size()) * 6 + 32;
    for (;;) {
        out.resize(base + static_cast<std::size_t>(room));
        const int n = ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kCompareFlags, text, len,
                                     out.data() + base, room);
        if (n > 0) {
            out.resize(base + static_cast<std::size_t>(n));
            // The tag goes in at base, in front of the new key, and not at the start of out.
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(base), 'T');
            return;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            // Not expected for real text; such a key then matches only itself.
            out.resize(base);
            out += 'B';
            out.append(key);
            return;
        }
        // With no buffer and size 0 the call returns the size needed. Should that fail too, a
        // larger guess is used, 224 bytes for a 10-byte key.
        room = ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kCompareFlags, text, len, nullptr, 0);
        if (room <= 0) room = static_cast<int>(key.size()) * 16 + 64;
    }
}

std::string KeySortKey(std::string_view key) {
    std::string out;
    AppendKeySortKey(key, out);
    return out;
}

// ---- memory ------------------------------------------------------------------
// Large pages need a privilege ordinary users lack; nothing to hint.
void HintLargeBuffer(const void*, std::size_t) noexcept {}

// ---- process -----------------------------------------------------------------
std::string ExecutableFileName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A return equal to the buffer size means the path was cut off, so only a smaller value is
        // accepted; otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) path.erase(0, slash + 1);
    // The first call only measures. As the length is passed explicitly, len counts no terminating
    // zero, and a result of 0 gives an empty name.
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), len, nullptr,
                              nullptr);
    return utf8;
}

void WriteStdErr(const std::string& text) {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // a GUI start has none
    std::string_view rest = text;
    while (!rest.empty()) {
        DWORD done = 0;
        const DWORD want = rest.size() > kChunk ? kChunk : static_cast<DWORD>(rest.size());
        // Errors end the output silently, without an exception, and the rest of the text is
        // dropped.
        if (!::WriteFile(h, rest.data(), want, &done, nullptr) || done == 0) return;
        rest.remove_prefix(done);
    }
}
