#include <iconv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/Errors.h"
#include "framework/core/Charset_icu.h"
#include "framework/core/Locale_posix.h"
#include "framework/core/Text.h"

namespace {

// UTF-8 to UTF-16 and back; ill-formed bytes become U+FFFD.
std::u16string FromUtf8(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
    return out;
}

std::string ToUtf8(const std::u16string& text) {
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
        UErrorCode err = U_ZERO_ERROR;
        // The root locale: the same mapping whatever the user's language.
        const int32_t len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), text.data(),
                                         static_cast<int32_t>(text.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            lower.resize(static_cast<std::size_t>(len));
            continue;
        }
        lower.resize(U_SUCCESS(err) ? static_cast<std::size_t>(len) : 0);
        return ToUtf8(lower);
    }
}

namespace {

// Typographic quotes where the charset lacks one of those in the text:
// all plain ones, "..." saying more than ?...? or a quote of one kind
// opening and of another closing (Latin-1, KOI8-R have no „ or “; ICU's
// TIS-620 has “ but no „).
std::string PlainQuotesWhereLacking(UserCharset& charset, std::string_view utf8) {
    static const char* const kQuotes[][2] = {{"\u201e", "\""}, {"\u201c", "\""}, {"\u201d", "\""},
                                             {"\u201a", "'"},  {"\u2018", "'"},  {"\u2019", "'"}};
    bool lacking = false;
    for (const auto& quote : kQuotes)
        lacking = lacking || (utf8.find(quote[0]) != std::string_view::npos && !charset.Has(quote[0]));
    std::string text(utf8);
    if (!lacking) return text;
    for (const auto& [quote, plain] : kQuotes) {
        const std::string_view q(quote);
        for (std::size_t at = 0; (at = text.find(q, at)) != std::string::npos;) text.replace(at, q.size(), plain);
    }
    return text;
}

}  // namespace

std::string ToUserCharset(std::string_view utf8) {
    const UserLocale& locale = TheUserLocale();
    if (locale.ctypeIsC) return std::string(utf8);
    UserCharset charset(locale.charset);
    // A charset nobody here knows: the bytes as they are say the most.
    if (!charset.Known() || charset.kind() == UserCharset::kUtf8) return std::string(utf8);
    return charset.FromUtf8(PlainQuotesWhereLacking(charset, utf8));
}

namespace {

// The C library's converter for the user's charset, which terminals and
// their programs share: a character is shown only where it takes the bytes
// as one character too (ICU's TIS-620 has 0xFC, the C library's has not).
// Where it does not know the charset, ICU alone decides.
class CLibraryCheck {
public:
    explicit CLibraryCheck(const std::string& charset) : conv_(::iconv_open("WCHAR_T", charset.c_str())) {}
    ~CLibraryCheck() {
        if (conv_ != kNone) ::iconv_close(conv_);
    }
    CLibraryCheck(const CLibraryCheck&) = delete;
    CLibraryCheck& operator=(const CLibraryCheck&) = delete;

    bool Takes(std::string_view one) {
        if (conv_ == kNone) return true;
        ::iconv(conv_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(one.data());
        std::size_t inLeft = one.size();
        wchar_t out[4];
        char* at = reinterpret_cast<char*>(out);
        std::size_t outLeft = sizeof out;
        return ::iconv(conv_, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
               outLeft == sizeof out - sizeof(wchar_t);
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t conv_;
};

}  // namespace

std::vector<UserCharacter> UserCharacters(std::string_view bytes) {
    const UserLocale& locale = TheUserLocale();
    UserCharset charset(locale.ctypeIsC ? std::string("UTF-8") : locale.charset);
    CLibraryCheck alsoC(locale.ctypeIsC ? std::string("UTF-8") : locale.charset);
    std::vector<UserCharacter> out;
    Utf16Text one;
    for (std::size_t at = 0; at < bytes.size();) {
        // The shortest run of bytes that is one character (four at most,
        // as in GB 18030); else the byte alone is none.
        UChar32 c = -1;
        std::size_t n = 1;
        for (; c < 0 && n <= 4 && at + n <= bytes.size(); ++n) {
            const char* src = bytes.data() + at;
            one.SetSize(0);
            charset.Reset();
            if (!charset.Decode(src, src + n, true, one) || src != bytes.data() + at + n || one.size() == 0) continue;
            int32_t i = 0;
            U16_NEXT(one.data(), i, static_cast<int32_t>(one.size()), c);
            if (static_cast<std::size_t>(i) != one.size() || U_IS_SURROGATE(c)) c = -1;
        }
        if (c >= 0 && !alsoC.Takes(bytes.substr(at, n - 1))) c = -1;
        if (c < 0) {
            out.push_back({static_cast<unsigned char>(bytes[at]), {}});
            ++at;
            continue;
        }
        out.push_back({static_cast<char32_t>(c), ToUtf8(std::u16string(one.data(), one.data() + one.size()))});
        at += n - 1;
    }
    return out;
}

// File-system names as the system gives them: bytes, in the locale's charset.
const TextFrom kNamesFrom = TextFrom::UserCharset;
