// Keys compared as CompareStringA does in the user's default locale, case
// ignored; its sort keys come from LCMapStringA.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <string>

#include "framework/core/Errors.h"
#include "framework/keys/Keys.h"

namespace {
constexpr DWORD kCompareFlags = NORM_IGNORECASE;

// The API wants a positive length; an empty key goes in as "" with -1. It
// takes lengths as int: a longer key cannot be compared, which is reported
// as a lack of memory rather than taken for a key that matches nothing.
const char* KeyText(std::string_view key, int& len) {
    if (key.size() > static_cast<std::size_t>(INT_MAX)) throw EOutOfMemory();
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

bool AppendTextKey(std::string_view key, std::string& out) {
    int len = 0;
    const char* text = KeyText(key, len);
    const auto map = [&](char* to, int room) {
        return ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | kCompareFlags, text, len, to, room);
    };
    const std::size_t base = out.size();
    // Room for the usual key at once; a long key's size is asked for first,
    // so that no more than it is made.
    constexpr std::size_t kGuessLimit = 1 << 16;
    int room = key.size() <= kGuessLimit ? static_cast<int>(key.size()) * 6 + 32 : map(nullptr, 0);
    for (;;) {
        if (room <= 0) {
            // A key longer than an int can say, or no text at all (then such
            // a key matches only itself).
            if (key.size() > kGuessLimit && ::GetLastError() != ERROR_NO_UNICODE_TRANSLATION) throw EOutOfMemory();
            return false;
        }
        if (static_cast<std::size_t>(room) > out.max_size() - base) throw EOutOfMemory();
        out.resize(base + static_cast<std::size_t>(room));
        const int n = map(out.data() + base, room);
        if (n > 0) {
            out.resize(base + static_cast<std::size_t>(n));
            return true;
        }
        const DWORD error = ::GetLastError();
        out.resize(base);
        if (error != ERROR_INSUFFICIENT_BUFFER) return false;  // not expected for real text
        const int need = map(nullptr, 0);
        if (need > 0 && need <= room) throw EOutOfMemory();
        room = need;
    }
}

bool MatchesTextKey(std::string_view key, std::string_view textKey) {
    thread_local std::string made;  // scratch room, one for each thread
    made.clear();
    return AppendTextKey(key, made) && made == textKey;
}
