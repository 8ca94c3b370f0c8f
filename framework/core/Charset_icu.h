// Text in the charset of the user's locale (LC_CTYPE), to and from UTF-16:
// through ICU's converters, or the C library's iconv for the charsets ICU
// has none for (KOI8-T, ARMSCII-8, PT154, GEORGIAN-PS, ...).
#pragma once

#include <unicode/utypes.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// ICU reports a failed allocation as an error code; ours is the exception.
void ThrowIfOutOfMemory(UErrorCode err);

// UTF-16 text. Room is made without writing to it, so a huge key costs only
// the pages its text really fills.
class Utf16Text {
public:
    const UChar* data() const { return data_.get(); }
    UChar* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // Room for n units, the first size() kept, the rest undefined until written.
    UChar* Room(std::size_t n);
    void SetSize(std::size_t n) { size_ = n; }
    // Drops the first n units.
    void DropFront(std::size_t n);

private:
    std::unique_ptr<UChar[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

class UserCharset {
public:
    enum Kind {
        kUtf8,        // UTF-8
        kSingleByte,  // one byte a character, no state: each byte decodes alone
        kOther,
    };

    // The charset `name`; one neither ICU nor iconv knows is taken as ASCII.
    explicit UserCharset(const std::string& name);
    // Whether ICU or iconv knows the charset.
    bool Known() const { return known_; }
    ~UserCharset();
    UserCharset(const UserCharset&) = delete;
    UserCharset& operator=(const UserCharset&) = delete;

    Kind kind() const { return kind_; }

    // Starts a new text.
    void Reset();
    // Decodes [src, end) after what `out` holds, src moved past what was
    // taken; `last` when end is the text's end (else an incomplete
    // character at the end waits for more). False if the bytes are not text.
    bool Decode(const char*& src, const char* end, bool last, Utf16Text& out);

    // UTF-8 text in this charset; characters it lacks become '?'.
    std::string FromUtf8(std::string_view utf8);
    // Whether it has every character of the UTF-8 text.
    bool Has(std::string_view utf8);

private:
    struct Iconv;
    static std::unique_ptr<Iconv> OpenIconv(const std::string& name);
    bool DecodeIcu(const char*& src, const char* end, bool last, Utf16Text& out);
    bool DecodeIconv(const char*& src, const char* end, bool last, Utf16Text& out);
    std::string FromUtf8Iconv(std::string_view utf8);
    void Classify();

    struct UConverter* icu_ = nullptr;
    std::unique_ptr<Iconv> iconv_;
    bool known_ = true;
    Kind kind_ = kOther;
};
