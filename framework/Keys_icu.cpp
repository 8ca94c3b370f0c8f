// Keys compared with ICU's collator of the user's locale at secondary
// strength: accents count, letter case does not. Text is decoded from the
// locale's charset; bytes that are not text in it are left to the caller.
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Keys.h"
#include "framework/Locale_posix.h"

namespace {

class KeyCollator {
public:
    KeyCollator() {
        const UserLocale& locale = TheUserLocale();
        UErrorCode err = U_ZERO_ERROR;
        collator_ = ucol_open(locale.icuName.c_str(), &err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            collator_ = ucol_open("", &err);
        }
        // Secondary strength: accents count, letter case does not.
        err = U_ZERO_ERROR;
        ucol_setStrength(collator_, UCOL_SECONDARY);
        err = U_ZERO_ERROR;
        converter_ = ucnv_open(locale.charset.c_str(), &err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            converter_ = ucnv_open("US-ASCII", &err);
        }
        err = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        asciiCompatible_ = CheckAsciiCompatible();
        err = U_ZERO_ERROR;
        const std::string charset = ucnv_getName(converter_, &err);
        charset_ = charset == "UTF-8" ? kUtf8 : charset == "ISO-8859-1" ? kLatin1 : kOther;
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
    bool Decode(std::string_view bytes, std::vector<UChar>& out) {
        if (asciiCompatible_ && IsAscii(bytes)) {
            out.assign(bytes.begin(), bytes.end());
            return true;
        }
        out.resize(bytes.size() * 2 + 4);
        for (;;) {
            UErrorCode err = U_ZERO_ERROR;
            ucnv_reset(converter_);
            const int32_t n = ucnv_toUChars(converter_, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                            static_cast<int32_t>(bytes.size()), &err);
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(static_cast<std::size_t>(n) + 1);
                continue;
            }
            if (U_FAILURE(err)) return false;
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
    }

    void AppendSortKey(const std::vector<UChar>& text, std::string& out) {
        const std::size_t base = out.size();
        std::size_t room = text.size() * 4 + 16;
        for (;;) {
            out.resize(base + room);
            const int32_t need = ucol_getSortKey(collator_, text.data(), static_cast<int32_t>(text.size()),
                                                 reinterpret_cast<uint8_t*>(out.data() + base),
                                                 static_cast<int32_t>(room));
            if (static_cast<std::size_t>(need) <= room) {
                out.resize(base + static_cast<std::size_t>(need));
                return;
            }
            room = static_cast<std::size_t>(need);
        }
    }

    // The key of valid text: from collation elements when the settings allow
    // it, else ICU's own sort key.
    void AppendTextKey(const std::vector<UChar>& text, std::string& out) {
        if (elements_) AppendElementKey(text.data(), static_cast<int32_t>(text.size()), out);
        else AppendSortKey(text, out);
    }

    // The same key, built from per-character tables without ICU, for keys
    // made only of characters whose elements never depend on their
    // neighbours. False (out unchanged) for any other key.
    bool AppendTableKey(std::string_view key, std::string& out) {
        if (!elements_ || !asciiCompatible_) return false;
        const std::size_t base = out.size();
        // Room for the longest outcome, cut back at the end.
        out.resize(base + key.size() * CharWeights::kMaxPrimaries + 4);
        secondaries_.resize(key.size() * CharWeights::kMaxSecondaryBytes);
        char* prim = out.data() + base;
        char* sec = secondaries_.data();
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        const auto* const end = p + key.size();
        while (p < end) {
            unsigned c = *p++;
            if (c >= 0x80) {
                if (charset_ == kUtf8 && (c == 0xc2 || c == 0xc3) && p < end && (*p & 0xc0) == 0x80)
                    c = ((c & 0x1f) << 6) | (*p++ & 0x3f);
                else if (charset_ != kLatin1) c = kNotInTables;
            }
            if (c == kNotInTables || !tables_[c].ok) {
                out.resize(base);
                return false;
            }
            const CharWeights& q = tables_[c];
            std::memcpy(prim, q.primaries, CharWeights::kMaxPrimaries);  // fixed size: cheaper than exact
            prim += q.primaryBytes;
            std::memcpy(sec, q.secondaries, CharWeights::kMaxSecondaryBytes);
            sec += q.secondaryBytes;
        }
        std::memset(prim, 0, 4);
        prim += 4;
        const std::size_t secondaryBytes = static_cast<std::size_t>(sec - secondaries_.data());
        out.resize(static_cast<std::size_t>(prim - out.data()));
        out.append(secondaries_.data(), secondaryBytes);
        return true;
    }

    bool Equal(const std::vector<UChar>& a, const std::vector<UChar>& b) {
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

    // Keys from the collation elements: the non-zero primary weights, four
    // bytes each, four zero bytes, then the non-zero secondary weights, two
    // bytes each. Two texts compare equal at secondary strength exactly when
    // both lists match, as long as no element is shifted to a later level and
    // no case level exists; with other settings ICU's sort key is used.
    void SetUpElementKeys() {
        UErrorCode err = U_ZERO_ERROR;
        const bool plain = ucol_getAttribute(collator_, UCOL_ALTERNATE_HANDLING, &err) == UCOL_NON_IGNORABLE &&
                           ucol_getAttribute(collator_, UCOL_CASE_LEVEL, &err) == UCOL_OFF &&
                           ucol_getStrength(collator_) == UCOL_SECONDARY;
        const bool numeric = ucol_getAttribute(collator_, UCOL_NUMERIC_COLLATION, &err) == UCOL_ON;
        if (!plain || U_FAILURE(err)) return;
        const UChar none = 0;
        elements_ = ucol_openElements(collator_, &none, 0, &err);
        if (U_FAILURE(err)) {
            elements_ = nullptr;
            return;
        }

        // A character qualifies for the tables when it starts with combining
        // class 0 (so any string of such characters is in FCD form and ICU
        // does not reorder across them) and, with numeric collation, is no
        // digit. A contraction or prefix made only of table characters could
        // then still match: one of its characters (a non-letter if it has
        // one, such as the dot of "l·") is left out of the tables.
        bool excluded[kTableSize] = {};
        USet* contractions = uset_openEmpty();
        ucol_getContractionsAndExpansions(collator_, contractions, nullptr, true, &err);
        if (U_FAILURE(err)) {
            uset_close(contractions);
            return;  // no tables: every key goes through the elements
        }
        for (int32_t i = 0; i < uset_getItemCount(contractions); ++i) {
            UChar32 first = 0;
            UChar32 last = 0;
            UChar str[64];
            UErrorCode itemErr = U_ZERO_ERROR;
            const int32_t len = uset_getItem(contractions, i, &first, &last, str, 64, &itemErr);
            if (len == 0) {
                for (UChar32 c = first; c <= last && c < kTableSize; ++c) excluded[c] = true;
            } else if (U_FAILURE(itemErr)) {
                std::fill(std::begin(excluded), std::end(excluded), true);  // too long to read: trust nothing
            } else if (std::all_of(str, str + len, [](UChar u) { return u < kTableSize; })) {
                int32_t pick = len - 1;
                for (int32_t k = 0; k < len; ++k)
                    if (!u_isalnum(str[k])) pick = k;
                excluded[str[pick]] = true;
            }
        }
        uset_close(contractions);

        for (UChar32 c = 0; c < kTableSize; ++c) {
            if (excluded[c] || u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0 ||
                (numeric && u_charType(c) == U_DECIMAL_DIGIT_NUMBER))
                continue;
            const UChar text = static_cast<UChar>(c);
            std::string key;
            AppendElementKey(&text, 1, key);
            // Primaries are whole four-byte words up to the zero word.
            std::size_t sep = 0;
            while (key.compare(sep, 4, std::string(4, '\0')) != 0) sep += 4;
            const std::size_t secondaryBytes = key.size() - sep - 4;
            if (sep > CharWeights::kMaxPrimaries || secondaryBytes > CharWeights::kMaxSecondaryBytes) continue;
            CharWeights& q = tables_[c];
            q.ok = true;
            q.primaryBytes = static_cast<unsigned char>(sep);
            q.secondaryBytes = static_cast<unsigned char>(secondaryBytes);
            std::memcpy(q.primaries, key.data(), sep);
            std::memcpy(q.secondaries, key.data() + sep + 4, secondaryBytes);
        }
    }

    void AppendElementKey(const UChar* text, int32_t length, std::string& out) {
        UErrorCode err = U_ZERO_ERROR;
        ucol_setText(elements_, text, length, &err);
        secondaries_.clear();
        // ICU hands out each element as one or two 32-bit halves: primary high
        // bits, secondary and tertiary high bytes; then, flagged 0xc0, the
        // primary's low bits, the secondary's low byte and tertiary bits.
        uint32_t p = 0;
        uint32_t s = 0;
        bool pending = false;
        const auto flush = [&] {
            if (!pending) return;
            if (p != 0) {
                const char b[4] = {static_cast<char>(p >> 24), static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                                   static_cast<char>(p)};
                out.append(b, 4);
            }
            if (s != 0) {
                const char b[2] = {static_cast<char>(s >> 8), static_cast<char>(s)};
                secondaries_.append(b, 2);
            }
            pending = false;
        };
        for (;;) {
            const int32_t order = ucol_next(elements_, &err);
            if (order == UCOL_NULLORDER || U_FAILURE(err)) break;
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
        out.append(4, '\0');
        out.append(secondaries_);
    }

    static constexpr int kTableSize = 0x100;  // the tables cover U+0000..U+00FF
    static constexpr unsigned kNotInTables = kTableSize;
    struct CharWeights {
        static constexpr std::size_t kMaxPrimaries = 16;
        static constexpr std::size_t kMaxSecondaryBytes = 8;
        bool ok = false;
        unsigned char primaryBytes = 0;
        unsigned char secondaryBytes = 0;
        char primaries[kMaxPrimaries] = {};
        char secondaries[kMaxSecondaryBytes] = {};
    };

    UCollator* collator_ = nullptr;
    UConverter* converter_ = nullptr;
    bool asciiCompatible_ = false;
    enum { kUtf8, kLatin1, kOther } charset_ = kOther;
    UCollationElements* elements_ = nullptr;
    CharWeights tables_[kTableSize];
    std::string secondaries_;
};

KeyCollator& Collator() {
    static KeyCollator instance;
    return instance;
}

}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    std::vector<UChar> ua;
    std::vector<UChar> ub;
    const bool va = Collator().Decode(a, ua);
    const bool vb = Collator().Decode(b, ub);
    if (!va || !vb) return a == b;  // not text: only the very same bytes match
    return Collator().Equal(ua, ub);
}

bool AppendCollationKey(std::string_view key, std::string& out) {
    static thread_local std::vector<UChar> text;
    if (Collator().AppendTableKey(key, out)) return true;
    if (!Collator().Decode(key, text)) return false;
    Collator().AppendTextKey(text, out);
    return true;
}
