// Keys compared with ICU's collator of the user's locale at secondary
// strength: accents count, letter case does not. Text is decoded from the
// locale's charset; bytes that are not text in it are left to the caller.
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/Errors.h"
#include "framework/KeyBytes_icu.h"
#include "framework/KeyTables_icu.h"
#include "framework/Keys.h"
#include "framework/Locale_posix.h"

namespace {

// UTF-16 text of a key. Room is made without writing to it, so a huge key
// costs only the pages its text really fills.
class Utf16Text {
public:
    const UChar* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    // Room for n units, the content undefined until written.
    UChar* Room(std::size_t n) {
        if (n > capacity_) {
            data_.reset(new UChar[n]);
            capacity_ = n;
        }
        return data_.get();
    }
    void SetSize(std::size_t n) { size_ = n; }

private:
    std::unique_ptr<UChar[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Keys from the collation elements: the primary weights, then a level
// separator, then the secondary weights (see KeyBytes_icu.h). Two texts
// compare equal at secondary strength exactly when both lists match, as
// long as no element is shifted to a later level and no case level exists;
// with other settings ICU's sort key is used.
class KeyCollator {
public:
    KeyCollator() {
        const UserLocale& locale = TheUserLocale();
        UErrorCode err = U_ZERO_ERROR;
        collator_ = ucol_open(locale.icuName.c_str(), &err);
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            collator_ = ucol_open("", &err);
            ThrowIfOutOfMemory(err);
        }
        // Secondary strength: accents count, letter case does not.
        ucol_setStrength(collator_, UCOL_SECONDARY);
        err = U_ZERO_ERROR;
        converter_ = ucnv_open(locale.charset.c_str(), &err);
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            converter_ = ucnv_open("US-ASCII", &err);
            ThrowIfOutOfMemory(err);
        }
        err = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        asciiCompatible_ = CheckAsciiCompatible();
        err = U_ZERO_ERROR;
        const std::string charset = ucnv_getName(converter_, &err);
        charset_ = charset == "UTF-8" ? KeyTables::kUtf8 : charset == "ISO-8859-1" ? KeyTables::kLatin1 : KeyTables::kOther;
        SetUpElementKeys();
    }
    ~KeyCollator() {
        if (elements_) ucol_closeElements(elements_);
        ucnv_close(converter_);
        ucol_close(collator_);
    }
    KeyCollator(const KeyCollator&) = delete;
    KeyCollator& operator=(const KeyCollator&) = delete;

    // Decodes from the locale's charset; false if the bytes are not valid text.
    bool Decode(std::string_view bytes, Utf16Text& out) {
        if (asciiCompatible_ && IsAscii(bytes)) {
            std::copy(bytes.begin(), bytes.end(), out.Room(bytes.size()));
            out.SetSize(bytes.size());
            return true;
        }
        std::size_t room = bytes.size() + 1;  // a byte gives at most one unit in our charsets; grown if not
        for (;;) {
            UErrorCode err = U_ZERO_ERROR;
            ucnv_reset(converter_);
            const int32_t n = ucnv_toUChars(converter_, out.Room(room), static_cast<int32_t>(room), bytes.data(),
                                            static_cast<int32_t>(bytes.size()), &err);
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                room = static_cast<std::size_t>(n) + 1;
                continue;
            }
            ThrowIfOutOfMemory(err);
            if (U_FAILURE(err)) return false;
            out.SetSize(static_cast<std::size_t>(n));
            return true;
        }
    }

    // The key of valid text: from collation elements when the settings
    // allow it, else ICU's own sort key.
    void AppendTextKey(const Utf16Text& text, std::string& out) {
        // Room for the usual key, left untouched until used: growing a huge
        // key by doubling would hold two copies at once.
        out.reserve(out.size() + text.size() * 5 + 16);
        AppendSink sink(out);
        if (elements_) PutElementKey(text.data(), static_cast<int32_t>(text.size()), sink);
        else AppendSortKey(text, out);
    }
    bool MatchesTextKey(const Utf16Text& text, std::string_view want) {
        CompareSink sink(want);
        if (elements_) {
            PutElementKey(text.data(), static_cast<int32_t>(text.size()), sink);
        } else {
            std::string key;
            AppendSortKey(text, key);
            sink.Put(key.data(), key.size());
        }
        return sink.Matched();
    }

    // Keys made only of characters in the tables get their key from them.
    bool AppendTableKey(std::string_view key, std::string& out) { return tables_.AppendTableKey(key, out); }
    bool MatchesTableKey(std::string_view key, std::string_view want, bool& covered) {
        return tables_.MatchesTableKey(key, want, covered);
    }

    bool Equal(const Utf16Text& a, const Utf16Text& b) {
        return ucol_strcoll(collator_, a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size())) == UCOL_EQUAL;
    }

private:
    static bool IsAscii(std::string_view s) {
        for (unsigned char c : s)
            if (c >= 0x80) return false;
        return true;
    }
    bool CheckAsciiCompatible() {
        std::string all;
        for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
        std::vector<UChar> out(512);
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(converter_, out.data(), static_cast<int32_t>(out.size()), all.data(),
                                        static_cast<int32_t>(all.size()), &err);
        if (U_FAILURE(err) || n != 0x7f) return false;
        for (int c = 1; c < 0x80; ++c)
            if (out[static_cast<std::size_t>(c - 1)] != c) return false;
        return true;
    }

    void AppendSortKey(const Utf16Text& text, std::string& out) {
        const std::size_t base = out.size();
        std::size_t room = text.size() * 4 + 16;
        for (;;) {
            out.resize(base + room);
            const int32_t need = ucol_getSortKey(collator_, text.data(), static_cast<int32_t>(text.size()),
                                                 reinterpret_cast<uint8_t*>(out.data() + base),
                                                 static_cast<int32_t>(room));
            if (need <= 0) throw EOutOfMemory();  // a key holds at least its terminator
            if (static_cast<std::size_t>(need) <= room) {
                out.resize(base + static_cast<std::size_t>(need));
                return;
            }
            room = static_cast<std::size_t>(need);
        }
    }

    void SetUpElementKeys() {
        UErrorCode err = U_ZERO_ERROR;
        const bool plain = ucol_getAttribute(collator_, UCOL_ALTERNATE_HANDLING, &err) == UCOL_NON_IGNORABLE &&
                           ucol_getAttribute(collator_, UCOL_CASE_LEVEL, &err) == UCOL_OFF &&
                           ucol_getStrength(collator_) == UCOL_SECONDARY;
        if (!plain || U_FAILURE(err)) return;
        const UChar none = 0;
        elements_ = ucol_openElements(collator_, &none, 0, &err);
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) {
            elements_ = nullptr;
            return;
        }

        if (asciiCompatible_)
            tables_.Build(collator_, charset_, [this](UChar c) {
                std::string key;
                AppendSink sink(key);
                PutElementKey(&c, 1, sink);
                return key;
            });
    }

    // Primaries go to the sink as they come, secondaries after them.
    template <class Sink>
    void PutElementKey(const UChar* text, int32_t length, Sink& sink) {
        UErrorCode err = U_ZERO_ERROR;
        ucol_setText(elements_, text, length, &err);
        ThrowIfOutOfMemory(err);
        secondaries_.clear();
        secondaries_.reserve(static_cast<std::size_t>(length) * 2);
        // ICU hands out each element as one or two 32-bit halves: primary high
        // bits, secondary and tertiary high bytes; then, flagged 0xc0, the
        // primary's low bits, the secondary's low byte and tertiary bits.
        uint32_t p = 0;
        uint32_t s = 0;
        bool pending = false;
        const auto flush = [&] {
            if (!pending) return;
            primary_.clear();
            PutWeight(primary_, p, 4);
            sink.Put(primary_.data(), primary_.size());
            PutWeight(secondaries_, s, 2);
            pending = false;
        };
        for (;;) {
            const int32_t order = ucol_next(elements_, &err);
            ThrowIfOutOfMemory(err);
            if (order == UCOL_NULLORDER || U_FAILURE(err) || sink.Done()) break;
            const auto half = static_cast<uint32_t>(order);
            if ((half & 0xc0) == 0xc0 && pending) {
                p |= half >> 16;
                s |= (half >> 8) & 0xff;
                continue;
            }
            flush();
            p = half & 0xffff0000u;
            s = half & 0xff00u;
            pending = true;
        }
        flush();
        sink.Put(&kLevelSeparator, 1);
        sink.Put(secondaries_.data(), secondaries_.size());
    }

    UCollator* collator_ = nullptr;
    UConverter* converter_ = nullptr;
    bool asciiCompatible_ = false;
    KeyTables::Charset charset_ = KeyTables::kOther;
    UCollationElements* elements_ = nullptr;
    KeyTables tables_;
    std::string primary_;
    std::string secondaries_;
};

KeyCollator& Collator() {
    static KeyCollator instance;
    return instance;
}

Utf16Text& TextBuffer() {
    static Utf16Text text;
    return text;
}

}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    Utf16Text ua;
    Utf16Text ub;
    const bool va = Collator().Decode(a, ua);
    const bool vb = Collator().Decode(b, ub);
    if (!va || !vb) return a == b;  // not text: only the very same bytes match
    return Collator().Equal(ua, ub);
}

bool AppendCollationKey(std::string_view key, std::string& out) {
    if (Collator().AppendTableKey(key, out)) return true;
    if (!Collator().Decode(key, TextBuffer())) return false;
    Collator().AppendTextKey(TextBuffer(), out);
    return true;
}

bool MatchesCollationKey(std::string_view key, std::string_view collationKey) {
    bool covered = false;
    const bool matched = Collator().MatchesTableKey(key, collationKey, covered);
    if (covered) return matched;
    if (!Collator().Decode(key, TextBuffer())) return false;
    return Collator().MatchesTextKey(TextBuffer(), collationKey);
}
