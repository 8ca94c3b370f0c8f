/*
 * Lowers case by way of UTF-16 and back, a failed ICU call giving empty text, and converts to the
 * user's charset only when the locale is not C and its charset is known and not UTF-8.
 */
#include <unicode/ustring.h>

#include <memory>

#include "framework/core/Errors.h"
#include "framework/keys/Charset_icu.h"
#include "framework/keys/Locale_posix.h"
#include "framework/keys/Text.h"

namespace {

// UTF-8 to UTF-16 and back; ill-formed bytes become U+FFFD.
std::u16string FromUtf8(std::string_view utf8) {
    // One unit for each byte is enough: a two-byte é takes one unit, a four-byte character two.
    std::u16string out(utf8.size(), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    // A result that fills the buffer exactly is only a missing-terminator warning, which U_SUCCESS
    // lets pass.
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    // Three bytes a unit is the most UTF-8 needs: a surrogate pair takes four for its two units.
    std::string out(text.size() * 3, '\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, text.data(), static_cast<int32_t>(text.size()),
                &err);
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
    return out;
}

}  // namespace

std::string LowerCaseText(std::string_view utf8) {
    const std::u16string text = FromUtf8(utf8);
    std::u16string lower(text.size(), u'\0');
    for (;;) {
        // Fresh each round, since ICU does nothing when handed an earlier failure.
        UErrorCode err = U_ZERO_ERROR;
        // The root locale: the same mapping whatever the user's language.
        const int32_t len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), text.data(),
                                         static_cast<int32_t>(text.size()), "", &err);
        // Lower case can be longer: İ becomes i and a combining dot, two units for one. Then len
        // is the size needed.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            lower.resize(static_cast<std::size_t>(len));
            continue;
        }
        lower.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
        return ToUtf8(lower);
    }
}

std::string ToUserCharset(std::string_view utf8) {
    const UserLocale& locale = TheUserLocale();
    if (locale.ctypeIsC) return std::string(utf8);
    UserCharset charset(locale.charset);
    // A charset nobody here knows: the bytes as they are say the most.
    if (!charset.Known() || charset.kind() == UserCharset::kUtf8) return std::string(utf8);
    return charset.FromUtf8(utf8);
}
