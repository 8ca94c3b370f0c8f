// errno values as the user meets them, and their texts in the user's locale.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <string>

#include "framework/core/SystemError.h"

CodeClass ClassOfCode(long code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return {Fault::Missing};
        case EACCES:
        case EPERM:
            return {Fault::NoRights};
        case EISDIR:
        case ENXIO:
        case ENODEV:
            return {Fault::NotAFile};
        case ETXTBSY:
            return {Fault::Held};
        // flock's and the lease's answer while another program holds the file.
        case EAGAIN:
            return {Fault::Held, Passes::Always};
        case EROFS:
            return {Fault::ReadOnlyVolume};
        case ENOSPC:
        case EDQUOT:
            return {Fault::Full};
        case EFBIG:
            return {Fault::TooBig};
        case ENOMEM:
            return {Fault::OutOfMemory};
        default:
            return {};
    }
}

namespace {

// Text in the locale's charset to UTF-8; as it stands where iconv cannot.
std::string ToUtf8(const std::string& text, const char* charset) {
    if (!charset || text.empty()) return text;
    const iconv_t cd = ::iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string in = text;
    std::string out(text.size() * 4 + 4, '\0');
    char* from = in.data();
    std::size_t left = in.size();
    char* to = out.data();
    std::size_t room = out.size();
    const bool whole = ::iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!whole) return text;
    out.resize(out.size() - room);
    return out;
}

}  // namespace

std::string SystemTextOf(long code) {
    // The user's locale, as the environment names it: the process itself
    // runs in the C locale.
    const locale_t user = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return ::strerror(static_cast<int>(code));
    const std::string text = ::strerror_l(static_cast<int>(code), user);
    const std::string utf8 = ToUtf8(text, ::nl_langinfo_l(CODESET, user));
    ::freelocale(user);
    return utf8;
}
