/*
 * Lowercases UTF-8 text by way of UTF-16, which Windows changes in place.
 */
#include "framework/Text.h"

#include "framework/Utf16_win32.h"

std::string LowerCaseText(std::string_view utf8) {
    std::wstring text = Wide(utf8);
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return Utf8(text);
}
