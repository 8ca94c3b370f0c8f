// Keys match when their texts have the same canonical caseless form
// (CaseFold_icu.h): accents, width, super- and subscripts, punctuation and
// spaces count; letter case does not, by the case rules of the language of
// the user's LC_CTYPE locale. A key's text key is that form in UTF-8. Text
// is decoded from the LC_CTYPE charset; bytes that are not text in it are
// left to the caller.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/Errors.h"
#include "framework/keys/CaseFold_icu.h"
#include "framework/core/Charset_icu.h"
#include "framework/keys/Keys.h"
#include "framework/keys/KeySinks.h"
#include "framework/core/Locale_posix.h"

namespace {

// ICU takes text lengths as 32-bit numbers: a longer key is decoded and
// folded in segments of about this many bytes, cut where the parts take
// their forms on their own.
constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;
// A run without such a place longer than this (only a freak key, such as
// millions of combining marks in a row) is more than we can fold.
constexpr std::size_t kMaxSegmentUnits = std::size_t{1} << 28;

class KeyFolder {
public:
    KeyFolder()
        : charset_(TheUserLocale().charset), fold_(TheUserLocale().turkicCase) {
        // Most keys are made of characters below U+0800 in UTF-8, or of
        // single bytes: their forms are kept once met.
        if (charset_.kind() == UserCharset::kUtf8) forms_.assign(0x800, Form{});
        if (charset_.kind() == UserCharset::kSingleByte) forms_.assign(0x100, Form{});
        // Eight bytes as a word, the first in its lowest byte.
        asciiLower_ = std::endian::native == std::endian::little && !forms_.empty() && AsciiFoldsToLower();
    }

    // The text key of `key` into the sink; false when it is not text.
    template <class Sink>
    bool Put(std::string_view key, Sink& sink) {
        if (PutForms(key, sink)) return true;
        sink.Restart();
        return PutSegments(key, sink);
    }

    // The form of the whole key in one piece, as plain ICU makes it;
    // false when it is not text.
    bool PlainForm(std::string_view key, std::string& out) {
        charset_.Reset();
        text_.SetSize(0);
        const char* src = key.data();
        if (!charset_.Decode(src, key.data() + key.size(), true, text_)) return false;
        if (text_.size() > static_cast<std::size_t>(INT32_MAX)) {
            AppendSink sink(out);
            return PutSegments(key, sink);
        }
        fold_.AppendForm(text_.data(), text_.size(), out);
        return true;
    }

private:
    // A character's form, where it takes the same one wherever it stands.
    struct Form {
        char bytes[7] = {};
        unsigned char size = kUnknown;
    };
    static constexpr unsigned char kUnknown = 0xff;
    static constexpr unsigned char kNotAlone = 0;
    static constexpr unsigned kOutside = ~0u;

    // The next character as an index into forms_, or kOutside.
    unsigned Next(const unsigned char*& p, const unsigned char* end) const {
        const unsigned c = *p++;
        if (c < 0x80 || charset_.kind() == UserCharset::kSingleByte) return c;
        if (c >= 0xc2 && c <= 0xdf && p < end && (*p & 0xc0) == 0x80) return ((c & 0x1f) << 6) | (*p++ & 0x3f);
        return kOutside;
    }

    const Form& FormAt(unsigned index) {
        Form& form = forms_[index];
        if (form.size == kUnknown) form = MakeForm(index);
        return form;
    }

    Form MakeForm(unsigned index) {
        Form form;
        form.size = kNotAlone;
        UChar32 c = static_cast<UChar32>(index);
        if (charset_.kind() == UserCharset::kSingleByte) {
            const char byte = static_cast<char>(index);
            const char* src = &byte;
            Utf16Text one;
            charset_.Reset();
            if (!charset_.Decode(src, &byte + 1, true, one) || one.size() != 1) return form;
            c = one.data()[0];
        }
        if (!fold_.CutsBefore(c)) return form;
        std::string made;
        const UChar unit = static_cast<UChar>(c);
        fold_.AppendForm(&unit, 1, made);
        UChar32 first = 0;
        int32_t at = 0;
        U8_NEXT(made.data(), at, static_cast<int32_t>(made.size()), first);
        if (made.size() > sizeof form.bytes || first < 0 || u_getCombiningClass(first) != 0) return form;
        std::memcpy(form.bytes, made.data(), made.size());
        form.size = static_cast<unsigned char>(made.size());
        return form;
    }

    // Whether every ASCII character's own form is its ASCII lower case, so
    // that ASCII text folds eight bytes at a time (not under the Turkic
    // rule: I goes to dotless i there). Asked of the same forms the table
    // keeps, so the two paths cannot part.
    bool AsciiFoldsToLower() {
        for (unsigned c = 0; c < 0x80; ++c) {
            const Form& form = FormAt(c);
            const unsigned lower = c >= 'A' && c <= 'Z' ? c + 0x20 : c;
            if (form.size != 1 || static_cast<unsigned char>(form.bytes[0]) != lower) return false;
        }
        return true;
    }

    // Eight bytes in ASCII lower case: where a byte is 'A'..'Z', bit 5 set.
    // A byte below 0x80 carries nothing into the next.
    static std::uint64_t AsciiLower(std::uint64_t w) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        const std::uint64_t fromA = w + ones * (0x80 - 'A');
        const std::uint64_t pastZ = w + ones * (0x80 - 'Z' - 1);
        return w | (((fromA ^ pastZ) & ones * 0x80) >> 2);
    }

    // The ASCII bytes at p, up to eight, put in lower case at `to`; how
    // many. Carries go only to later bytes: those are written too, and
    // written over next.
    static std::size_t PutAsciiRun(const unsigned char* p, char* to) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t high = w & 0x8080808080808080ULL;
        w = AsciiLower(w);
        std::memcpy(to, &w, 8);
        return static_cast<std::size_t>(high == 0 ? 8 : std::countr_zero(high) >> 3);
    }

    // The key from the forms of its characters; false (with part of it
    // put) when one of them has none of its own. Runs of ASCII go up to
    // eight bytes at a time.
    template <class Sink>
    bool PutForms(std::string_view key, Sink& sink) {
        if (forms_.empty()) return false;
        constexpr std::size_t kFlushAt = 256;
        char buffer[kFlushAt + sizeof(Form)];  // room for eight bytes past kFlushAt
        std::size_t at = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(key.data());
        const auto* const end = p + key.size();
        while (p < end) {
            std::size_t ascii = 0;
            if (asciiLower_ && end - p >= 8) ascii = PutAsciiRun(p, buffer + at);
            if (ascii > 0) {
                at += ascii;
                p += ascii;
            } else {
                const unsigned index = Next(p, end);
                if (index == kOutside) return false;
                const Form& form = FormAt(index);
                if (form.size == kNotAlone) return false;
                std::memcpy(buffer + at, &form, sizeof form);  // whole entries: one word
                at += form.size;
            }
            if (at >= kFlushAt) {
                sink.Put(buffer, at);
                at = 0;
            }
        }
        sink.Put(buffer, at);
        return true;
    }

    // The key decoded and folded a segment at a time.
    template <class Sink>
    bool PutSegments(std::string_view bytes, Sink& sink) {
        charset_.Reset();
        text_.SetSize(0);
        const char* src = bytes.data();
        const char* const end = src + bytes.size();
        for (;;) {
            const char* const until =
                end - src > static_cast<std::ptrdiff_t>(kSegmentBytes) ? src + kSegmentBytes : end;
            if (!charset_.Decode(src, until, until == end, text_)) return false;
            const bool last = src == end;
            const std::size_t cut = last ? text_.size() : fold_.LastCut(text_);
            if (!last && cut == 0) {
                if (text_.size() > kMaxSegmentUnits) throw EOutOfMemory();
                continue;  // no place to cut yet: take more
            }
            utf8_.clear();
            fold_.AppendForm(text_.data(), cut, utf8_);
            sink.Put(utf8_.data(), utf8_.size());
            if (last || sink.Done()) return true;
            text_.DropFront(cut);
        }
    }

    UserCharset charset_;
    CaseFold fold_;
    std::vector<Form> forms_;
    bool asciiLower_ = false;
    Utf16Text text_;
    std::string utf8_;
};

// One for each thread: its converter, its table of forms (filled as
// characters are met) and its scratch room are its own.
KeyFolder& Folder() {
    thread_local KeyFolder instance;
    return instance;
}

}  // namespace

bool KeysEqual(std::string_view a, std::string_view b) {
    std::string formA;
    std::string formB;
    const bool textA = Folder().PlainForm(a, formA);
    const bool textB = Folder().PlainForm(b, formB);
    if (!textA || !textB) return a == b;  // not text: only the very same bytes match
    return formA == formB;
}

bool AppendTextKey(std::string_view key, std::string& out) {
    const std::size_t base = out.size();
    // Room for the usual key at once; a huge one grows as it is made.
    if (key.size() <= kSegmentBytes) out.reserve(base + key.size() + key.size() / 4 + 16);
    AppendSink sink(out);
    if (Folder().Put(key, sink)) return true;
    out.resize(base);
    return false;
}

bool MatchesTextKey(std::string_view key, std::string_view textKey) {
    CompareSink sink(textKey);
    return Folder().Put(key, sink) && sink.Matched();
}
