// Key comparison: the sort-key index must agree with the pairwise comparison.
// Input: two keys separated by the first newline.
#include <algorithm>
#include <cstdint>
#include <string>

#include "framework/keys/Keys.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Well-formed UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// Locale under test: KQE_FUZZ_LANG (a .UTF-8 or .ISO-8859-1 locale), else
// German UTF-8.
bool g_utf8 = true;
// Elsewhere case can matter: Turkish i/I, Danish "AA" (one letter) vs "aA".
bool g_german = true;

// In a single-byte charset every byte string is text.
bool IsText(std::string_view s) { return !g_utf8 || IsUtf8(s); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseGermanUtf8Locale();
    if (const char* lang = std::getenv("KQE_FUZZ_LANG"); lang && *lang) {
        const std::string name = lang;
        setenv("LANG", lang, 1);
        g_utf8 = name.find(".UTF-8") != std::string::npos;
        g_german = name.rfind("de", 0) == 0;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view a = input.substr(0, nl);
    const std::string_view b = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

    const bool equal = KeysEqual(a, b);
    FUZZ_CHECK(equal == KeysEqual(b, a));
    FUZZ_CHECK(equal == (KeySortKey(a) == KeySortKey(b)));
    FUZZ_CHECK(equal == HasSortKey(a, KeySortKey(b)));
    FUZZ_CHECK(HasSortKey(a, KeySortKey(a)));
    FUZZ_CHECK(KeysEqual(a, a));
    if (a == b) FUZZ_CHECK(equal);

    // Bytes that are not text match only themselves.
    if (!IsText(a) || !IsText(b)) FUZZ_CHECK(equal == (a == b));

    // In German, letter case of plain ASCII letters never matters in text.
    std::string upper(a);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (upper != a && g_german) FUZZ_CHECK(KeysEqual(a, upper) == IsText(a));
    FUZZ_CHECK((KeySortKey(a) == KeySortKey(upper)) == (KeysEqual(a, upper)));

    // Appending builds on what is there.
    std::string appended = "prefix";
    AppendKeySortKey(a, appended);
    FUZZ_CHECK(appended == "prefix" + KeySortKey(a));
    return 0;
}
