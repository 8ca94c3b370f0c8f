// Keys compared with ICU's collator of the user's locale at secondary
// strength: accents count, letter case does not. Text is decoded from the
// locale's charset; bytes that are not text in it are left to the caller.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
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
    UChar* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // Room for n units, the first size() kept, the rest undefined until written.
    UChar* Room(std::size_t n) {
        if (n > capacity_) {
            const std::size_t grown = std::max(n, capacity_ + capacity_ / 2);
            std::unique_ptr<UChar[]> more(new UChar[grown]);
            std::copy(data_.get(), data_.get() + size_, more.get());
            data_ = std::move(more);
            capacity_ = grown;
        }
        return data_.get();
    }
    void SetSize(std::size_t n) { size_ = n; }
    // Drops the first n units.
    void DropFront(std::size_t n) {
        std::copy(data_.get() + n, data_.get() + size_, data_.get());
        size_ -= n;
    }

private:
    std::unique_ptr<UChar[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// ICU takes text lengths as 32-bit numbers: a longer key is decoded and
// collated in segments of about this many bytes, cut where the collation
// elements of the whole are those of the parts one after the other.
constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;
// A run without such a place longer than this (only a freak key, such as
// millions of combining marks in a row) is more than we can collate.
constexpr std::size_t kMaxSegmentUnits = std::size_t{1} << 28;

class KeyCollator {
public:
    KeyCollator() {
        const UserLocale& locale = TheUserLocale();
        UErrorCode err = U_ZERO_ERROR;
        collator_ = ucol_open(locale.collation.c_str(), &err);
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            collator_ = ucol_open("", &err);
            ThrowIfOutOfMemory(err);
        }
        // Secondary strength: accents count, letter case does not.
        ucol_setStrength(collator_, UCOL_SECONDARY);
        err = U_ZERO_ERROR;
        ucol_setAttribute(collator_, UCOL_CASE_LEVEL, UCOL_OFF, &err);
        err = U_ZERO_ERROR;
        if (ucol_getAttribute(collator_, UCOL_ALTERNATE_HANDLING, &err) == UCOL_SHIFTED)
            variableTop_ = ucol_getVariableTop(collator_, &err);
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
        err = U_ZERO_ERROR;
        const UChar none = 0;
        elements_ = ucol_openElements(collator_, &none, 0, &err);
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) throw EOutOfMemory();
        // The contractions and contexts, asked for once: both the places a
        // long key may be cut and the tables depend on them.
        err = U_ZERO_ERROR;
        std::unique_ptr<USet, void (*)(USet*)> contractions(uset_openEmpty(), uset_close);
        ucol_getContractionsAndExpansions(collator_, contractions.get(), nullptr, true, &err);
        ThrowIfOutOfMemory(err);
        const USet* const known = U_SUCCESS(err) ? contractions.get() : nullptr;
        FindSegmentCuts(known);
        // Per-character tables cannot know what a shifted character does to
        // the ignorables after it: with shifted punctuation, no tables.
        if (asciiCompatible_ && variableTop_ == 0)
            tables_.Build(collator_, charset_, known, [this](UChar c) {
                std::string key;
                AppendSink sink(key);
                secondaries_.clear();
                PutElements(&c, 1, sink);
                sink.Put(&kLevelSeparator, 1);
                sink.Put(secondaries_.data(), secondaries_.size());
                return key;
            });
    }
    ~KeyCollator() {
        if (cutsOutside_) uset_close(cutsOutside_);
        if (elements_) ucol_closeElements(elements_);
        ucnv_close(converter_);
        ucol_close(collator_);
    }
    KeyCollator(const KeyCollator&) = delete;
    KeyCollator& operator=(const KeyCollator&) = delete;

    // Decodes a whole key; false if the bytes are not text. For the
    // pairwise comparison only, which ICU takes in one piece.
    bool Decode(std::string_view bytes, Utf16Text& out) {
        out.SetSize(0);
        ucnv_reset(converter_);
        const char* src = bytes.data();
        return DecodeMore(src, bytes.data() + bytes.size(), true, out, bytes.size() + 1);
    }

    // The collation key of a key: its primary weights, a level separator,
    // its secondary weights (see KeyBytes_icu.h), made segment by segment
    // into `sink`. False when the bytes are not text in the charset.
    template <class Sink>
    bool PutTextKey(std::string_view bytes, Sink& sink) {
        secondaries_.clear();
        afterVariable_ = false;
        ucnv_reset(converter_);
        text_.SetSize(0);
        const bool ascii = asciiCompatible_ && IsAscii(bytes);
        const char* src = bytes.data();
        const char* const end = src + bytes.size();
        for (;;) {
            const char* const until = end - src > static_cast<std::ptrdiff_t>(kSegmentBytes) ? src + kSegmentBytes : end;
            if (ascii) {
                const std::size_t n = static_cast<std::size_t>(until - src);
                std::copy(src, until, text_.Room(text_.size() + n) + text_.size());
                text_.SetSize(text_.size() + n);
                src = until;
            } else if (!DecodeMore(src, until, until == end, text_, static_cast<std::size_t>(until - src) + 1)) {
                return false;
            }
            const bool last = src == end;
            const std::size_t cut = last ? text_.size() : LastCut(text_);
            if (!last && cut == 0) {
                if (text_.size() > kMaxSegmentUnits) throw EOutOfMemory();
                continue;  // no place to cut yet: take more
            }
            PutElements(text_.data(), static_cast<int32_t>(cut), sink);
            if (last || sink.Done()) break;
            text_.DropFront(cut);
        }
        sink.Put(&kLevelSeparator, 1);
        sink.Put(secondaries_.data(), secondaries_.size());
        return true;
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

    // Decodes [src, end) after what `out` holds, taking room for `guess`
    // more units first (grown if it is not enough); `last` when end is the
    // key's end. False if the bytes are not text.
    bool DecodeMore(const char*& src, const char* end, bool last, Utf16Text& out, std::size_t guess) {
        std::size_t room = out.size() + guess;
        for (;;) {
            UChar* const base = out.Room(room);
            UChar* target = base + out.size();
            UErrorCode err = U_ZERO_ERROR;
            ucnv_toUnicode(converter_, &target, base + room, &src, end, nullptr, last, &err);
            out.SetSize(static_cast<std::size_t>(target - base));
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                room = room * 2;
                continue;
            }
            ThrowIfOutOfMemory(err);
            return U_SUCCESS(err);
        }
    }

    // Characters before which a key cannot be cut: they may combine with
    // what stands before them (combining marks, the later characters of a
    // contraction or of a context, conjoining jamo, digits that collate as
    // numbers). Kept as a quick table below U+3000 and a set above. No
    // `contractions` (unknown): never cut.
    void FindSegmentCuts(const USet* contractions) {
        cutsOutside_ = uset_openEmpty();
        noCutBelow_.assign(kQuickCuts, false);
        const auto noCut = [this](UChar32 c) {
            if (c < static_cast<UChar32>(kQuickCuts)) noCutBelow_[static_cast<std::size_t>(c)] = true;
            else uset_add(cutsOutside_, c);
        };
        if (!contractions) {
            uset_add(cutsOutside_, 0);
            allowCuts_ = false;
        }
        for (int32_t i = 0; contractions && i < uset_getItemCount(contractions); ++i) {
            UChar32 first = 0;
            UChar32 last = 0;
            UErrorCode itemErr = U_ZERO_ERROR;
            const int32_t len = uset_getItem(contractions, i, &first, &last, nullptr, 0, &itemErr);
            if (len == 0) continue;  // single characters collate on their own
            std::vector<UChar> str(static_cast<std::size_t>(len));
            itemErr = U_ZERO_ERROR;
            uset_getItem(contractions, i, &first, &last, str.data(), len, &itemErr);
            ThrowIfOutOfMemory(itemErr);
            UChar32 c = 0;
            int32_t at = 0;
            U16_NEXT(str.data(), at, len, c);  // a contraction may start anywhere
            while (at < len) {
                U16_NEXT(str.data(), at, len, c);
                noCut(c);
            }
        }
        UErrorCode err = U_ZERO_ERROR;
        const bool numeric = ucol_getAttribute(collator_, UCOL_NUMERIC_COLLATION, &err) == UCOL_ON;
        for (UChar32 c = 0; c < static_cast<UChar32>(kQuickCuts); ++c)
            if (!CutsBefore(c, numeric)) noCut(c);
        numeric_ = numeric;
        uset_freeze(cutsOutside_);
    }
    static bool IsConjoiningJamo(UChar32 c) {
        const int32_t type = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
        return type == U_HST_LEADING_JAMO || type == U_HST_VOWEL_JAMO || type == U_HST_TRAILING_JAMO;
    }
    static bool CutsBefore(UChar32 c, bool numeric) {
        return u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) == 0 &&
               u_getCombiningClass(c) == 0 && !IsConjoiningJamo(c) &&
               !U_IS_SURROGATE(c) && !(numeric && u_charType(c) == U_DECIMAL_DIGIT_NUMBER);
    }
    bool CanCutBefore(UChar32 c) const {
        if (c < static_cast<UChar32>(kQuickCuts)) return !noCutBelow_[static_cast<std::size_t>(c)];
        return allowCuts_ && !uset_contains(cutsOutside_, c) && CutsBefore(c, numeric_);
    }
    // The last place in the text, after its first character, where it may
    // be cut; 0 if none.
    std::size_t LastCut(const Utf16Text& text) const {
        const UChar* const t = text.data();
        for (std::size_t at = text.size(); at > 1;) {
            UChar32 c = t[at - 1];
            std::size_t start = at - 1;
            if (U16_IS_TRAIL(c) && start > 0 && U16_IS_LEAD(t[start - 1])) {
                --start;
                c = U16_GET_SUPPLEMENTARY(t[start], t[at - 1]);
            }
            if (start > 0 && CanCutBefore(c)) return start;
            at = start;
        }
        return 0;
    }

    // The primaries of a segment go to the sink as they come, its
    // secondaries after the earlier segments'. A shifted (variable)
    // character and the ignorables after it count at neither level.
    template <class Sink>
    void PutElements(const UChar* text, int32_t length, Sink& sink) {
        UErrorCode err = U_ZERO_ERROR;
        ucol_setText(elements_, text, length, &err);
        ThrowIfOutOfMemory(err);
        if (U_FAILURE(err)) throw EOutOfMemory();
        if (secondaries_.empty()) secondaries_.reserve(static_cast<std::size_t>(length) * 2);
        // ICU hands out each element as one or two 32-bit halves: primary high
        // bits, secondary and tertiary high bytes; then, flagged 0xc0, the
        // primary's low bits, the secondary's low byte and tertiary bits.
        uint32_t p = 0;
        uint32_t s = 0;
        bool pending = false;
        const auto flush = [&] {
            if (!pending) return;
            pending = false;
            if (p != 0 && p <= variableTop_) {
                afterVariable_ = true;
                return;
            }
            if (p == 0 && afterVariable_) return;
            if (p != 0) afterVariable_ = false;
            primary_.clear();
            PutWeight(primary_, p, 4);
            sink.Put(primary_.data(), primary_.size());
            PutWeight(secondaries_, s, 2);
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
    }

    static constexpr std::size_t kQuickCuts = 0x3000;

    UCollator* collator_ = nullptr;
    UConverter* converter_ = nullptr;
    bool asciiCompatible_ = false;
    KeyTables::Charset charset_ = KeyTables::kOther;
    UCollationElements* elements_ = nullptr;
    uint32_t variableTop_ = 0;  // 0: nothing is shifted
    bool afterVariable_ = false;
    std::vector<bool> noCutBelow_;
    USet* cutsOutside_ = nullptr;
    bool allowCuts_ = true;
    bool numeric_ = false;
    KeyTables tables_;
    Utf16Text text_;
    std::string primary_;
    std::string secondaries_;
};

KeyCollator& Collator() {
    static KeyCollator instance;
    return instance;
}

}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    Utf16Text ua;
    Utf16Text ub;
    const bool va = Collator().Decode(a, ua);
    const bool vb = Collator().Decode(b, ub);
    if (!va || !vb) return a == b;  // not text: only the very same bytes match
    if (ua.size() > INT32_MAX || ub.size() > INT32_MAX) return KeySortKey(a) == KeySortKey(b);
    return Collator().Equal(ua, ub);
}

bool AppendCollationKey(std::string_view key, std::string& out) {
    if (Collator().AppendTableKey(key, out)) return true;
    const std::size_t base = out.size();
    // Room for the usual key at once; a huge one grows as it is made.
    if (key.size() <= kSegmentBytes) out.reserve(base + key.size() * 5 + 16);
    AppendSink sink(out);
    if (Collator().PutTextKey(key, sink)) return true;
    out.resize(base);
    return false;
}

bool MatchesCollationKey(std::string_view key, std::string_view collationKey) {
    bool covered = false;
    const bool matched = Collator().MatchesTableKey(key, collationKey, covered);
    if (covered) return matched;
    CompareSink sink(collationKey);
    return Collator().PutTextKey(key, sink) && sink.Matched();
}
