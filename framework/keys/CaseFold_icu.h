// Unicode's canonical caseless form of a text: decomposed (NFD), folded in
// full (so "MASSE" and "Maße" meet), decomposed again. Under the Turkic rule
// (Turkish, Azeri) the text is first put in lower case by that language's
// rules, so that I goes with dotless ı and İ, or I with a combining dot,
// with i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/Charset_icu.h"

struct UNormalizer2;

class CaseFold {
public:
    explicit CaseFold(bool turkic);

    // The form of [text, text + n) appended to `out`, in UTF-8.
    void AppendForm(const UChar* text, std::size_t n, std::string& out);

    // Whether a text may be cut before the code point c, each part taking
    // its form on its own: c starts a decomposition and nothing before it
    // can change what it or anything after it becomes.
    bool CutsBefore(UChar32 c) const;

    // The last place in the text, after its first character, where it may
    // be cut; 0 if none.
    std::size_t LastCut(const Utf16Text& text) const;

private:
    // [text, text + n), or the same text with each long run of combining
    // marks decomposed and put in canonical order, in sorted_.
    std::pair<const UChar*, std::size_t> WithRunsSorted(const UChar* text, std::size_t n);
    void AppendSortedRun(const UChar* run, std::size_t n);

    const UNormalizer2* nfd_;
    bool turkic_;
    Utf16Text a_;
    Utf16Text b_;
    Utf16Text sorted_;
    struct Mark {
        UChar32 c;
        uint8_t ccc;
    };
    std::vector<Mark> marks_;
};
