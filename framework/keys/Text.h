// Text by the platform's own rules (Text_icu.cpp / Text_win32.cpp).
#pragma once

#include <string>
#include <string_view>

// Every letter of UTF-8 text in lower case, by the platform's case mapping.
std::string LowerCaseText(std::string_view utf8);

// UTF-8 text in the charset of the user's locale, for standard error.
// Characters it lacks become '?'; the C locale, which names no charset for
// them, gets the UTF-8 bytes.
std::string ToUserCharset(std::string_view utf8);
