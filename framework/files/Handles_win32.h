// Win32 handles owned by scope, and whole writes to a file handle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>

// One owner for every kind of handle; Traits says what "none" is and how
// the handle is given back.
template <class Traits>
class Scoped {
public:
    using Handle = typename Traits::Handle;
    explicit Scoped(Handle h = Traits::None()) noexcept : h_(h) {}
    ~Scoped() { reset(); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    Handle get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != nullptr && h_ != Traits::None(); }
    Handle release() noexcept {
        const Handle h = h_;
        h_ = Traits::None();
        return h;
    }
    void reset(Handle h = Traits::None()) noexcept {
        if (valid()) Traits::Close(h_);
        h_ = h;
    }

private:
    Handle h_;
};

struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { ::CloseHandle(h); }
};
struct WindowTraits {
    using Handle = HWND;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::DestroyWindow(h); }
};
struct FontTraits {
    using Handle = HFONT;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::DeleteObject(h); }
};

using ScopedHandle = Scoped<FileHandleTraits>;
using ScopedWindow = Scoped<WindowTraits>;
using ScopedFont = Scoped<FontTraits>;

// ReadFile and WriteFile take 32-bit counts: big transfers go in pieces.
constexpr DWORD kIoChunk = 1u << 24;

// Writes all of `bytes` with `write`; false if the handle takes no more.
inline bool WriteAll(HANDLE h, std::string_view bytes, decltype(&::WriteFile) write = &::WriteFile) {
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > kIoChunk ? kIoChunk : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!write(h, bytes.data(), want, &done, nullptr) || done == 0) return false;
        bytes.remove_prefix(done);
    }
    return true;
}
