#include "framework/core/Locale_posix.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Where the C library looks up locale aliases.
constexpr const char* kAliasFiles[] = {"/usr/share/locale/locale.alias", "/usr/local/share/locale/locale.alias"};

bool IsCLocale(const std::string& name) { return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0; }

// The alias file's value for `name` (its names are matched ignoring case,
// as the C library does), else `name` itself.
std::string ExpandAlias(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || IsCLocale(name)) return name;
    for (const char* file : kAliasFiles) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string alias, value;
            if (!(words >> alias >> value) || alias[0] == '#') continue;
            if (::strcasecmp(alias.c_str(), name.c_str()) == 0) return value;
        }
    }
    return name;
}

// The charset the C library knows for an installed locale (its own name
// for it: "KOI8-T" where the locale says "koi8t"), else the one the name
// says, else ASCII.
std::string CharsetOf(const std::string& name) {
    if (IsCLocale(name) && name.find('.') == std::string::npos) return "US-ASCII";
    if (name.find('/') == std::string::npos) {
        if (locale_t loc = ::newlocale(LC_CTYPE_MASK, name.c_str(), nullptr)) {
            std::string cs = ::nl_langinfo_l(CODESET, loc);
            ::freelocale(loc);
            return cs;
        }
    }
    const auto dot = name.find('.');
    if (dot == std::string::npos) return "US-ASCII";
    const auto at = name.find('@', dot);
    return name.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
}

// Turkish and Azeri pair I with dotless ı, and İ with i.
bool TurkicCase(const std::string& name) {
    const std::string language = name.substr(0, name.find_first_of("_.@"));
    return language == "tr" || language == "az";
}

}  // namespace

std::string LocaleNameFor(const char* categoryVariable) {
    for (const char* var : {"LC_ALL", categoryVariable, "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return ExpandAlias(v);
    }
    return "C";
}

const UserLocale& TheUserLocale() {
    static const UserLocale locale = [] {
        UserLocale l;
        const std::string ctype = LocaleNameFor("LC_CTYPE");
        l.ctypeIsC = ctype == "C" || ctype == "POSIX";
        l.charset = CharsetOf(ctype);
        l.turkicCase = TurkicCase(ctype);
        return l;
    }();
    return locale;
}
