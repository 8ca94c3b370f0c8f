// Our texts are UTF-8; the wide Win32 calls take UTF-16.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

// The first call measures, the second fills. Since the size is passed, no NUL is needed in the
// input or counted in the result. Empty input skips both calls, which reject a length of 0, and a
// failed measurement also gives an empty string.
inline std::wstring Wide(std::string_view utf8) {
    const int size = static_cast<int>(utf8.size());
    const int len = size > 0 ? ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0) : 0;
    std::wstring out(static_cast<std::size_t>(len > 0 ? len : 0), L'\0');
    if (len > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), len);
    return out;
}

inline std::string Utf8(std::wstring_view text) {
    const int size = static_cast<int>(text.size());
    // Counts bytes, not characters: a single UTF-16 unit can take three.
    const int len = size > 0 ? ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr) : 0;
    std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), len, nullptr, nullptr);
    return out;
}
