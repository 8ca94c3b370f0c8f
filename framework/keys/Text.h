// Text by the platform's own rules (Text_icu.cpp / Text_win32.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every letter of UTF-8 text in lower case, by the platform's case mapping.
std::string LowerCaseText(std::string_view utf8);

// UTF-8 text in the charset of the user's locale, for standard error.
// Typographic quotes it lacks become plain ones, other characters it lacks
// '?'; the C locale, which names no charset for them, gets the UTF-8 bytes.
std::string ToUserCharset(std::string_view utf8);

// One character of text in the user's charset, or a byte that is none.
struct UserCharacter {
    char32_t code;     // the code point; for a byte that is no character, the byte
    std::string utf8;  // the character in UTF-8; empty for a byte that is none
};
// Bytes in the charset of the user's locale (a command-line argument), a
// character at a time (the C locale: UTF-8, as standard error takes it).
std::vector<UserCharacter> UserCharacters(std::string_view bytes);
