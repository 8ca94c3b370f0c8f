#include "framework/core/Charset_icu.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "framework/core/Errors.h"

void ThrowIfOutOfMemory(UErrorCode err) {
    if (err == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
}

UChar* Utf16Text::Room(std::size_t n) {
    if (n > capacity_) {
        const std::size_t grown = std::max(n, capacity_ + capacity_ / 2);
        std::unique_ptr<UChar[]> more(new UChar[grown]);
        std::copy(data_.get(), data_.get() + size_, more.get());
        data_ = std::move(more);
        capacity_ = grown;
    }
    return data_.get();
}

void Utf16Text::DropFront(std::size_t n) {
    std::copy(data_.get() + n, data_.get() + size_, data_.get());
    size_ -= n;
}

namespace {
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
}  // namespace

// Both directions of a charset only iconv knows.
struct UserCharset::Iconv {
    iconv_t in = kNoIconv;   // charset to UTF-16
    iconv_t out = kNoIconv;  // UTF-8 to charset
    ~Iconv() {
        if (in != kNoIconv) ::iconv_close(in);
        if (out != kNoIconv) ::iconv_close(out);
    }
};

namespace {
// Names as locales spell them ("koi8t") lack the hyphen iconv needs
// ("KOI8-T"): the name as it is, else with a hyphen put in somewhere.
std::vector<std::string> IconvNames(const std::string& name) {
    std::vector<std::string> names{name};
    if (name.find('-') == std::string::npos)
        for (std::size_t at = 1; at < name.size(); ++at) names.push_back(name.substr(0, at) + "-" + name.substr(at));
    return names;
}
}  // namespace

std::unique_ptr<UserCharset::Iconv> UserCharset::OpenIconv(const std::string& name) {
    for (const std::string& n : IconvNames(name)) {
        auto conv = std::make_unique<Iconv>();
        conv->in = ::iconv_open(kUtf16, n.c_str());
        conv->out = ::iconv_open(n.c_str(), "UTF-8");
        if (conv->in != kNoIconv && conv->out != kNoIconv) return conv;
    }
    return nullptr;
}

UserCharset::UserCharset(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    icu_ = ucnv_open(name.c_str(), &err);
    ThrowIfOutOfMemory(err);
    if (U_FAILURE(err)) {
        icu_ = nullptr;
        iconv_ = OpenIconv(name);
        if (!iconv_) {
            known_ = false;
            err = U_ZERO_ERROR;
            icu_ = ucnv_open("US-ASCII", &err);
            ThrowIfOutOfMemory(err);
        }
    }
    if (icu_) {
        err = U_ZERO_ERROR;
        ucnv_setToUCallBack(icu_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    Classify();
}

UserCharset::~UserCharset() {
    if (icu_) ucnv_close(icu_);
}

// Which kind of charset, and whether ASCII stands for itself: tried on
// every byte alone.
void UserCharset::Classify() {
    if (icu_ && ucnv_getType(icu_) == UCNV_UTF8) {
        kind_ = kUtf8;
        return;
    }
    bool ascii = true;
    bool single = !icu_ || ucnv_getMaxCharSize(icu_) == 1;
    for (int b = 1; b < 0x100; ++b) {
        const char byte = static_cast<char>(b);
        const char* src = &byte;
        Utf16Text one;
        Reset();
        const bool text = Decode(src, &byte + 1, true, one);
        if (b < 0x80) ascii = ascii && text && one.size() == 1 && one.data()[0] == b;
        // A byte that is no character alone is fine; two units are not.
        if (text && (one.size() != 1 || src != &byte + 1)) single = false;
    }
    Reset();
    kind_ = single && ascii ? kSingleByte : kOther;
}

void UserCharset::Reset() {
    if (icu_) ucnv_reset(icu_);
    else ::iconv(iconv_->in, nullptr, nullptr, nullptr, nullptr);
}

bool UserCharset::Decode(const char*& src, const char* end, bool last, Utf16Text& out) {
    return icu_ ? DecodeIcu(src, end, last, out) : DecodeIconv(src, end, last, out);
}

bool UserCharset::DecodeIcu(const char*& src, const char* end, bool last, Utf16Text& out) {
    std::size_t room = out.size() + static_cast<std::size_t>(end - src) + 1;
    for (;;) {
        UChar* const base = out.Room(room);
        UChar* target = base + out.size();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(icu_, &target, base + room, &src, end, nullptr, last, &err);
        out.SetSize(static_cast<std::size_t>(target - base));
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            room *= 2;
            continue;
        }
        ThrowIfOutOfMemory(err);
        return U_SUCCESS(err);
    }
}

bool UserCharset::DecodeIconv(const char*& src, const char* end, bool last, Utf16Text& out) {
    std::size_t room = out.size() + static_cast<std::size_t>(end - src) + 1;
    for (;;) {
        UChar* const base = out.Room(room);
        char* in = const_cast<char*>(src);
        std::size_t inLeft = static_cast<std::size_t>(end - src);
        char* target = reinterpret_cast<char*>(base + out.size());
        std::size_t outLeft = (room - out.size()) * sizeof(UChar);
        const std::size_t done = ::iconv(iconv_->in, &in, &inLeft, &target, &outLeft);
        const int error = errno;
        src = in;
        out.SetSize(static_cast<std::size_t>(reinterpret_cast<UChar*>(target) - base));
        if (done != static_cast<std::size_t>(-1)) return true;
        if (error == E2BIG) {
            room *= 2;
            continue;
        }
        // EINVAL: a character cut at the end, whole only with what follows.
        return error == EINVAL && !last;
    }
}

std::string UserCharset::FromUtf8(std::string_view utf8) {
    if (!icu_) return FromUtf8Iconv(utf8);
    std::u16string text(utf8.size(), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &len, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return std::string(utf8);
    err = U_ZERO_ERROR;
    ucnv_setSubstChars(icu_, "?", 1, &err);
    std::string out(static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(len, 4)), '\0');
    err = U_ZERO_ERROR;
    ucnv_reset(icu_);
    const int32_t n = ucnv_fromUChars(icu_, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
    ThrowIfOutOfMemory(err);
    if (U_FAILURE(err)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool UserCharset::Has(std::string_view utf8) {
    if (!icu_) {
        ::iconv(iconv_->out, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(utf8.data());
        std::size_t inLeft = utf8.size();
        std::string out(utf8.size() * 4 + 16, '\0');
        char* target = out.data();
        std::size_t outLeft = out.size();
        return ::iconv(iconv_->out, &in, &inLeft, &target, &outLeft) != static_cast<std::size_t>(-1);
    }
    std::u16string text(utf8.size(), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &len, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &err);
    if (U_FAILURE(err)) return false;
    UConverterFromUCallback was = nullptr;
    const void* wasContext = nullptr;
    ucnv_setFromUCallBack(icu_, UCNV_FROM_U_CALLBACK_STOP, nullptr, &was, &wasContext, &err);
    std::string out(static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(len, 4)), '\0');
    ucnv_reset(icu_);
    ucnv_fromUChars(icu_, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
    ThrowIfOutOfMemory(err);
    const bool has = U_SUCCESS(err);
    UErrorCode reset = U_ZERO_ERROR;
    ucnv_setFromUCallBack(icu_, was, wasContext, nullptr, nullptr, &reset);
    return has;
}

// A character iconv cannot say is skipped with its UTF-8 bytes and becomes '?'.
std::string UserCharset::FromUtf8Iconv(std::string_view utf8) {
    std::string out;
    ::iconv(iconv_->out, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char buffer[256];
    while (inLeft > 0) {
        char* target = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = ::iconv(iconv_->out, &in, &inLeft, &target, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(target - buffer));
        if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        out += '?';
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xc0) == 0x80);
    }
    return out;
}
