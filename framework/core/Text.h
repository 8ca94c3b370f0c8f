// Text by the platform's own rules (Text_icu.cpp / Text_win32.cpp), and
// outside text made fit to show (Text.cpp).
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

// Where outside text comes from: bytes in the user's charset (a file's
// lines, an argument, a name on POSIX), UTF-8 (the system's own texts), or
// a Windows path in UTF-8, whose backslashes separate its parts.
enum class TextFrom { UserCharset, Utf8, WindowsPath };
// How this platform's file-system names come.
extern const TextFrom kNamesFrom;

// Outside text (a name, a line of a file, a key, an argument) fit to show
// on a terminal or in a box, as UTF-8: the one escape for such text. Each
// control character (C0, DEL, C1) is written out (\e, \a, \x7f, \u009b),
// a byte that is no character as \xNN, and a backslash is doubled, so that
// none of these is taken for what stood there (but in a Windows path). Cut to `most` characters,
// with "…", where longer.
std::string ShownText(std::string_view text, TextFrom from = TextFrom::UserCharset,
                      std::size_t most = std::string::npos);
