#include "framework/core/Text.h"

namespace {

// How many bytes the UTF-8 sequence at s[i] has, 0 where it is none.
std::size_t SequenceAt(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && b < 0xC2)) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    if (n == 3 && b == 0xE0 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return 0;  // overlong
    if (n == 3 && b == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return 0;  // a surrogate
    if (n == 4 && (b > 0xF4 || (b == 0xF0 && static_cast<unsigned char>(s[i + 1]) < 0x90) ||
                   (b == 0xF4 && static_cast<unsigned char>(s[i + 1]) >= 0x90)))
        return 0;
    return n;
}

char32_t CodeOf(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (s.size() == 1) return b;
    char32_t c = b & (0x7F >> s.size());
    for (std::size_t k = 1; k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return c;
}

std::vector<UserCharacter> Utf8Characters(std::string_view text) {
    std::vector<UserCharacter> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceAt(text, i);
        if (n == 0) out.push_back({static_cast<unsigned char>(text[i]), {}});
        else out.push_back({CodeOf(text.substr(i, n)), std::string(text.substr(i, n))});
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string Hex(char32_t c, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, c >>= 4) out[static_cast<std::size_t>(i)] = kDigits[c & 0xf];
    return out;
}

}  // namespace

std::string ShownText(std::string_view text, TextFrom from, std::size_t most) {
    std::string out;
    std::size_t chars = 0;
    for (const UserCharacter& ch : from == TextFrom::UserCharset ? UserCharacters(text) : Utf8Characters(text)) {
        if (chars++ == most) return out + "…";
        const char32_t c = ch.code;
        if (ch.utf8.empty()) out += "\\x" + Hex(c, 2);
        else if (c == '\\') out += from == TextFrom::WindowsPath ? "\\" : "\\\\";
        else if (c == 0x1b) out += "\\e";
        else if (c >= 7 && c <= 13) out += std::string("\\") + "abtnvfr"[c - 7];
        else if (c < 0x20 || c == 0x7f) out += "\\x" + Hex(c, 2);
        else if (c >= 0x80 && c < 0xa0) out += "\\u" + Hex(c, 4);
        else out += ch.utf8;
    }
    return out;
}
