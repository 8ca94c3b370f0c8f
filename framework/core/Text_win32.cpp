#include "framework/core/Text.h"

#include "framework/core/Utf16_win32.h"

std::string LowerCaseText(std::string_view utf8) {
    std::wstring text = Wide(utf8);
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return Utf8(text);
}

std::string ToUserCharset(std::string_view utf8) {
    const std::wstring text = Wide(utf8);
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int len = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, "?", nullptr);
    std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, out.data(), len, "?", nullptr);
    return out;
}

// The ANSI code page's characters are one byte or two (a lead byte and one
// more): the shortest run of bytes that is one character, else the byte.
std::vector<UserCharacter> UserCharacters(std::string_view bytes) {
    std::vector<UserCharacter> out;
    for (std::size_t at = 0; at < bytes.size();) {
        wchar_t units[2];
        int got = 0;
        std::size_t n = 1;
        for (; n <= 2 && at + n <= bytes.size(); ++n) {
            got = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data() + at, static_cast<int>(n), units, 2);
            if (got > 0) break;
        }
        if (got <= 0) {
            out.push_back({static_cast<unsigned char>(bytes[at]), {}});
            ++at;
            continue;
        }
        const bool pair = got == 2 && IS_HIGH_SURROGATE(units[0]) && IS_LOW_SURROGATE(units[1]);
        const char32_t c = pair ? 0x10000 + ((units[0] - 0xd800u) << 10) + (units[1] - 0xdc00u) : units[0];
        out.push_back({c, Utf8(std::wstring_view(units, static_cast<std::size_t>(got)))});
        at += n;
    }
    return out;
}

// File-system names as the system gives them: UTF-8 paths, from its wide calls.
const TextFrom kNamesFrom = TextFrom::WindowsPath;
