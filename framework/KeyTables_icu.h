// Collation keys of keys made only of characters U+0000..U+00FF, from a
// table of each character's weights instead of ICU: most keys are such
// keys, and the tables make their keys many times faster. A character is
// in the tables only where its weights never depend on its neighbours.
#pragma once

#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class KeyTables {
public:
    enum Charset { kUtf8, kLatin1, kOther };

    // Fills the tables for keys in `charset` (ASCII-compatible) from the
    // collator's own weights, given its contractions and contexts (none
    // when unknown: then no tables); `elementKey(c)` is the key of one
    // character as the collator's elements give it.
    void Build(UCollator* collator, Charset charset, const USet* contractions,
               const std::function<std::string(UChar)>& elementKey);

    // The key made from the tables, for keys made only of characters in
    // them. False (out unchanged) for any other key.
    bool AppendTableKey(std::string_view key, std::string& out);
    // Whether a key the tables cover has the key `want`; false in `covered`
    // when the tables do not cover it.
    bool MatchesTableKey(std::string_view key, std::string_view want, bool& covered);

private:
    static constexpr int kTableSize = 0x100;  // the tables cover U+0000..U+00FF
    static constexpr unsigned kNotInTables = kTableSize;
    // Keys up to this size are made in one pass into scratch room for the
    // longest outcome; longer ones are measured first, then made in one
    // pass into exact room or compared as they are made.
    static constexpr std::size_t kScratchLimit = 1 << 16;

    // Laid out for the key loop: whole entries are copied, one word each,
    // and the size is a power of two.
    struct alignas(32) CharWeights {
        static constexpr std::size_t kMaxBytes = 8;
        char primaries[kMaxBytes] = {};
        char secondaries[kMaxBytes] = {};
        unsigned char primaryBytes = 0;
        unsigned char secondaryBytes = 0;
        bool ok = false;
    };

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
    // Runs f with the charset as a compile-time constant.
    template <class F>
    decltype(auto) InCharset(F&& f) const;

    bool MakeScratchKey(std::string_view key);
    template <Charset C>
    std::size_t TableKeySize(std::string_view key, std::size_t& primaryBytes) const;
    template <Charset C, class Sinks>
    bool PutTableKey(std::string_view key, Sinks& sinks) const;

    bool built_ = false;
    Charset charset_ = kOther;
    CharWeights tables_[kTableSize + 1];  // and one for kNotInTables, never ok
    std::unique_ptr<char[]> primaries_;   // scratch room for short keys
    std::unique_ptr<char[]> secondaries_;
    std::size_t scratchRoom_ = 0;
    std::size_t primaryEnd_ = 0;
    std::size_t secondaryEnd_ = 0;
};
