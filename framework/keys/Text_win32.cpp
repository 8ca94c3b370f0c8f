/*
 * Turns UTF-8 into UTF-16 for the Windows calls, then back or into the ANSI code page.
 */
#include "framework/keys/Text.h"

#include "framework/core/Utf16_win32.h"

std::string LowerCaseText(std::string_view utf8) {
    std::wstring text = Wide(utf8);
    // Works in place, unit for unit, so the length stays.
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return Utf8(text);
}

std::string ToUserCharset(std::string_view utf8) {
    const std::wstring text = Wide(utf8);
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // This call only measures; with an explicit length no terminator is counted.
    const int len = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, "?", nullptr);
    std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, out.data(), len, "?", nullptr);
    return out;
}
