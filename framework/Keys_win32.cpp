// Keys compared as CompareStringA does in the user's default locale, case
// ignored; its sort keys come from LCMapStringA.
#include "framework/Handles_win32.h"

#include <string>

#include "framework/Keys.h"

namespace {
constexpr DWORD kCompareFlags = NORM_IGNORECASE;

// The API wants a positive length; an empty key goes in as "" with -1.
const char* KeyText(std::string_view key, int& len) {
    if (key.empty()) {
        len = -1;
        return "";
    }
    len = static_cast<int>(key.size());
    return key.data();
}
}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    int la = 0;
    int lb = 0;
    const char* pa = KeyText(a, la);
    const char* pb = KeyText(b, lb);
    return ::CompareStringA(LOCALE_USER_DEFAULT, kCompareFlags, pa, la, pb, lb) == CSTR_EQUAL;
}

bool AppendCollationKey(std::string_view key, std::string& out) {
    int len = 0;
    const char* text = KeyText(key, len);
    const std::size_t base = out.size();
    int room = static_cast<int>(key.size()) * 6 + 32;
    for (;;) {
        out.resize(base + static_cast<std::size_t>(room));
        const int n = ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kCompareFlags, text, len,
                                     out.data() + base, room);
        if (n > 0) {
            out.resize(base + static_cast<std::size_t>(n));
            return true;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            // Not expected for real text; such a key then matches only itself.
            out.resize(base);
            return false;
        }
        room = ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kCompareFlags, text, len, nullptr, 0);
        if (room <= 0) room = static_cast<int>(key.size()) * 16 + 64;
    }
}

bool MatchesCollationKey(std::string_view key, std::string_view collationKey) {
    static std::string made;
    made.clear();
    return AppendCollationKey(key, made) && made == collationKey;
}
