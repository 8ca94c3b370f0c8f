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
#include <memory>
#include <string>
#include <vector>

#include "framework/Errors.h"
#include "framework/Keys.h"
#include "framework/Locale_posix.h"

namespace {

// ICU reports a failed allocation as an error code; ours is the exception.
void ThrowIfOutOfMemory(UErrorCode err) {
    if (err == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
}

// Where the bytes of a collation key go as they are made.
class WriteSink {  // into room made beforehand
public:
    explicit WriteSink(char* at) : at_(at) {}
    void Put(const char* p, std::size_t n) {
        std::memcpy(at_, p, n);
        at_ += n;
    }
    bool Done() const { return false; }

private:
    char* at_;
};

class AppendSink {
public:
    explicit AppendSink(std::string& out) : out_(out) {}
    void Put(const char* p, std::size_t n) { out_.append(p, n); }
    bool Done() const { return false; }

private:
    std::string& out_;
};

class CompareSink {  // against a whole key; stops at the first difference
public:
    explicit CompareSink(std::string_view want) : want_(want) {}
    void Put(const char* p, std::size_t n) {
        // A few bytes at a time: a plain loop beats a library call.
        if (!same_ || want_.size() - at_ < n) {
            same_ = false;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) same_ &= want_[at_ + i] == p[i];
        at_ += n;
    }
    bool Done() const { return !same_; }
    bool Matched() const { return same_ && at_ == want_.size(); }

private:
    std::string_view want_;
    std::size_t at_ = 0;
    bool same_ = true;
};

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
// separator, then the secondary weights, each weight without its trailing
// zero bytes, as ICU's own sort keys write them (weights hold no 00 or 01
// bytes). Two texts compare equal at secondary strength exactly when both
// lists match, as long as no element is shifted to a later level and no
// case level exists; with other settings ICU's sort key is used.
constexpr char kLevelSeparator = '\x01';

// Appends the bytes of a weight up to its last non-zero one.
void PutWeight(std::string& out, uint32_t w, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0 && w != 0; shift -= 8) {
        out += static_cast<char>(w >> shift);
        w &= (uint32_t{1} << shift) - 1;
    }
}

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

    // The same key, made from per-character tables without ICU, for keys
    // made only of characters whose elements never depend on their
    // neighbours. False (out unchanged) for any other key.
    bool AppendTableKey(std::string_view key, std::string& out) {
        if (key.size() > kOnePassLimit) {
            // A huge key: measured first, then made in place, so that it
            // costs no more than its own size.
            const std::size_t size = TableKeySize(key);
            if (size == 0) return false;
            const std::size_t base = out.size();
            out.resize(base + size);
            WriteSink sink(out.data() + base);
            PutTableKey(key, sink);
            return true;
        }
        if (!MakeTableKey(key)) return false;
        out.append(primaries_.get(), primaryEnd_);
        out += kLevelSeparator;
        out.append(secondaryScratch_.get(), secondaryEnd_);
        return true;
    }
    // Whether a key the tables cover has the key `want`; false in `covered`
    // when the tables do not cover it.
    bool MatchesTableKey(std::string_view key, std::string_view want, bool& covered) {
        if (key.size() > kOnePassLimit) {
            covered = TableKeySize(key) != 0;
            if (!covered) return false;
            CompareSink sink(want);
            PutTableKey(key, sink);
            return sink.Matched();
        }
        covered = MakeTableKey(key);
        return covered && want.size() == primaryEnd_ + 1 + secondaryEnd_ &&
               std::memcmp(want.data(), primaries_.get(), primaryEnd_) == 0 && want[primaryEnd_] == kLevelSeparator &&
               std::memcmp(want.data() + primaryEnd_ + 1, secondaryScratch_.get(), secondaryEnd_) == 0;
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
        const bool numeric = ucol_getAttribute(collator_, UCOL_NUMERIC_COLLATION, &err) == UCOL_ON;
        if (!plain || U_FAILURE(err)) return;
        const UChar none = 0;
        elements_ = ucol_openElements(collator_, &none, 0, &err);
        ThrowIfOutOfMemory(err);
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
        ThrowIfOutOfMemory(err);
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
            AppendSink sink(key);
            PutElementKey(&text, 1, sink);
            const std::size_t primaryBytes = key.find(kLevelSeparator);
            const std::size_t secondaryBytes = key.size() - primaryBytes - 1;
            if (primaryBytes > CharWeights::kMaxBytes || secondaryBytes > CharWeights::kMaxBytes) continue;
            CharWeights& w = tables_[c];
            w.ok = true;
            w.primaryBytes = static_cast<unsigned char>(primaryBytes);
            w.secondaryBytes = static_cast<unsigned char>(secondaryBytes);
            std::memcpy(w.primaries, key.data(), primaryBytes);
            std::memcpy(w.secondaries, key.data() + primaryBytes + 1, secondaryBytes);
        }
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

    static constexpr int kTableSize = 0x100;  // the tables cover U+0000..U+00FF
    static constexpr unsigned kNotInTables = kTableSize;
    struct CharWeights {
        static constexpr std::size_t kMaxBytes = 16;
        bool ok = false;
        unsigned char primaryBytes = 0;
        unsigned char secondaryBytes = 0;
        char primaries[kMaxBytes] = {};
        char secondaries[kMaxBytes] = {};
    };

    enum Charset { kUtf8, kLatin1, kOther };

    // The next character of a key in charset C as a table index, or
    // kNotInTables (whose entry is never ok).
    template <Charset C>
    static unsigned NextChar(const unsigned char*& p, const unsigned char* end) {
        const unsigned c = *p++;
        if (c < 0x80 || C == kLatin1) return c;
        if (C == kUtf8 && (c == 0xc2 || c == 0xc3) && p < end && (*p & 0xc0) == 0x80)
            return ((c & 0x1f) << 6) | (*p++ & 0x3f);
        return kNotInTables;
    }
    unsigned NextTableChar(const unsigned char*& p, const unsigned char* end) const {
        switch (charset_) {
            case kUtf8: return NextChar<kUtf8>(p, end);
            case kLatin1: return NextChar<kLatin1>(p, end);
            default: return NextChar<kOther>(p, end);
        }
    }

    // Keys up to this size are made in one pass into scratch room for the
    // longest outcome; longer ones in exact room, pass by pass.
    static constexpr std::size_t kOnePassLimit = 1 << 16;

    // The table key of a short key into the scratch buffers, one pass with
    // whole-entry copies; false when a character is not in the tables.
    bool MakeTableKey(std::string_view key) {
        if (!elements_ || !asciiCompatible_) return false;
        const std::size_t room = (key.size() + 1) * CharWeights::kMaxBytes;
        if (room > scratchRoom_) {
            primaries_.reset(new char[room]);
            secondaryScratch_.reset(new char[room]);
            scratchRoom_ = room;
        }
        switch (charset_) {
            case kUtf8: return MakeTableKeyIn<kUtf8>(key);
            case kLatin1: return MakeTableKeyIn<kLatin1>(key);
            default: return MakeTableKeyIn<kOther>(key);
        }
    }
    template <Charset C>
    bool MakeTableKeyIn(std::string_view key) {
        char* prim = primaries_.get();
        char* sec = secondaryScratch_.get();
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        const auto* const end = p + key.size();
        while (p < end) {
            const CharWeights& w = tables_[NextChar<C>(p, end)];
            if (!w.ok) return false;
            std::memcpy(prim, w.primaries, CharWeights::kMaxBytes);  // whole entries: cheaper than exact
            prim += w.primaryBytes;
            std::memcpy(sec, w.secondaries, CharWeights::kMaxBytes);
            sec += w.secondaryBytes;
        }
        primaryEnd_ = static_cast<std::size_t>(prim - primaries_.get());
        secondaryEnd_ = static_cast<std::size_t>(sec - secondaryScratch_.get());
        return true;
    }

    // Bytes of the table key, or 0 when a character is not in the tables.
    std::size_t TableKeySize(std::string_view key) const {
        if (!elements_ || !asciiCompatible_) return 0;
        std::size_t size = 1;  // the level separator
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        const auto* const end = p + key.size();
        while (p < end) {
            const CharWeights& w = tables_[NextTableChar(p, end)];
            if (!w.ok) return 0;
            size += w.primaryBytes + w.secondaryBytes;
        }
        return size;
    }

    // Two passes over the key: the primaries, then the secondaries.
    template <class Sink>
    void PutTableKey(std::string_view key, Sink& sink) const {
        const auto* const begin = reinterpret_cast<const unsigned char*>(key.data());
        const auto* const end = begin + key.size();
        for (const auto* p = begin; p < end && !sink.Done();) {
            const CharWeights& w = tables_[NextTableChar(p, end)];
            sink.Put(w.primaries, w.primaryBytes);
        }
        sink.Put(&kLevelSeparator, 1);
        for (const auto* p = begin; p < end && !sink.Done();) {
            const CharWeights& w = tables_[NextTableChar(p, end)];
            sink.Put(w.secondaries, w.secondaryBytes);
        }
    }

    UCollator* collator_ = nullptr;
    UConverter* converter_ = nullptr;
    bool asciiCompatible_ = false;
    Charset charset_ = kOther;
    UCollationElements* elements_ = nullptr;
    CharWeights tables_[kTableSize + 1];  // and one for kNotInTables, never ok
    std::string primary_;
    std::string secondaries_;
    std::unique_ptr<char[]> primaries_;  // scratch room for short table keys
    std::unique_ptr<char[]> secondaryScratch_;
    std::size_t scratchRoom_ = 0;
    std::size_t primaryEnd_ = 0;
    std::size_t secondaryEnd_ = 0;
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
