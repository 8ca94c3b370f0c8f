/*
 * Picks the user's locale from the environment and derives from it the charset and the name ICU
 * gets. The work runs once, at the first call of TheUserLocale; later changes to the environment
 * are not seen.
 */
#include "framework/Locale_posix.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace {

std::string UserLocaleName() {
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable set to the empty string counts as unset, so the next one decides.
        if (v && *v) return v;
    }
    return "C";
}

bool IsCLocale(const std::string& name) { return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0; }

// The charset named in the locale, else the one the C library knows for it.
std::string CharsetOf(const std::string& name) {
    const auto dot = name.find('.');
    if (dot != std::string::npos) {
        // A modifier after the charset is cut off: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
        const auto at = name.find('@', dot);
        return name.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    }
    if (IsCLocale(name)) return "US-ASCII";
    if (locale_t loc = ::newlocale(LC_CTYPE_MASK, name.c_str(), nullptr)) {
        // Copied before freelocale, since the returned pointer may not outlive the locale object.
        std::string cs = ::nl_langinfo_l(CODESET, loc);
        ::freelocale(loc);
        return cs;
    }
    return "US-ASCII";
}

}  // namespace

const UserLocale& TheUserLocale() {
    static const UserLocale locale = [] {
        UserLocale l;
        l.name = UserLocaleName();
        l.isC = IsCLocale(l.name);
        l.charset = CharsetOf(l.name);
        l.icuName = l.isC ? "" : l.name.substr(0, l.name.find_first_of(".@"));
        return l;
    }();
    return locale;
}
