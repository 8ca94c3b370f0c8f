// Every way a key comes to its text key under ICU: from the kept forms of
// single characters, or decoded and folded in one piece or in segments of
// about 1 MiB. Each pair of keys is checked against ICU's own canonical
// caseless comparison (unorm_compare), on the keys put in lower case by the
// Turkic rules first where the locale asks for them.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/keys/CaseFold_icu.h"
#include "framework/core/Charset_icu.h"
#include "framework/keys/Keys.h"
#include "framework/core/Locale_posix.h"

namespace {

constexpr std::size_t kSegment = std::size_t{1} << 20;

std::u16string Utf16(const Utf16Text& t) { return std::u16string(t.data(), t.data() + t.size()); }

// The locale's charset and case rules, with ICU's comparison.
class PlainIcu {
public:
    PlainIcu() : charset_(TheUserLocale().charset) {}

    // UTF-8 text in the locale's charset; nothing if it cannot say it.
    std::optional<std::string> Encode(const std::string& utf8) {
        if (charset_.kind() == UserCharset::kUtf8) return utf8;
        const std::string out = charset_.FromUtf8(utf8);
        std::optional<std::u16string> back = Decode(out);
        std::u16string want(utf8.size() + 1, u'\0');
        int32_t n = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(want.data(), static_cast<int32_t>(want.size()), &n, utf8.data(),
                      static_cast<int32_t>(utf8.size()), &err);
        want.resize(static_cast<std::size_t>(n));
        if (!back || *back != want) return std::nullopt;
        return out;
    }

    // Whether ICU calls the keys' texts equal without regard to case; the
    // very same bytes where one is not text.
    bool Equal(const std::string& a, const std::string& b) {
        auto ta = Decode(a);
        auto tb = Decode(b);
        if (!ta || !tb) return a == b;
        uint32_t options = U_COMPARE_IGNORE_CASE;
        if (TheUserLocale().turkicCase) {
            ta = TurkicLower(*ta);
            tb = TurkicLower(*tb);
            options |= U_FOLD_CASE_EXCLUDE_SPECIAL_I;
        }
        UErrorCode err = U_ZERO_ERROR;
        const int32_t order = unorm_compare(ta->data(), static_cast<int32_t>(ta->size()), tb->data(),
                                            static_cast<int32_t>(tb->size()), options, &err);
        EXPECT_TRUE(U_SUCCESS(err));
        return order == 0;
    }

private:
    std::optional<std::u16string> Decode(const std::string& bytes) {
        Utf16Text text;
        charset_.Reset();
        const char* src = bytes.data();
        if (!charset_.Decode(src, bytes.data() + bytes.size(), true, text)) return std::nullopt;
        return Utf16(text);
    }
    static std::u16string TurkicLower(const std::u16string& s) {
        UErrorCode err = U_ZERO_ERROR;
        const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
        std::u16string d(s.size() * 4 + 8, u'\0');
        d.resize(static_cast<std::size_t>(unorm2_normalize(nfd, s.data(), static_cast<int32_t>(s.size()), d.data(),
                                                           static_cast<int32_t>(d.size()), &err)));
        std::u16string out(d.size() * 3 + 8, u'\0');
        out.resize(static_cast<std::size_t>(u_strToLower(out.data(), static_cast<int32_t>(out.size()), d.data(),
                                                         static_cast<int32_t>(d.size()), "tr", &err)));
        EXPECT_TRUE(U_SUCCESS(err));
        return out;
    }

    UserCharset charset_;
};

// Checks one pair (UTF-8) against ICU in the locale's charset; false when
// the charset cannot say one of the keys.
bool CheckPair(PlainIcu& icu, const std::string& what, const std::string& utf8A, const std::string& utf8B, int& equal) {
    const auto a = icu.Encode(utf8A);
    const auto b = icu.Encode(utf8B);
    if (!a || !b) return false;
    const std::string where = what + " at " + std::to_string(a->size()) + "/" + std::to_string(b->size()) + " bytes";
    const bool want = icu.Equal(*a, *b);
    EXPECT_EQ(KeysEqual(*a, *b), want) << where;
    const std::string sortA = KeySortKey(*a);
    const std::string sortB = KeySortKey(*b);
    EXPECT_EQ(sortA == sortB, want) << where;
    EXPECT_EQ(HasSortKey(*a, sortB), want) << where;
    EXPECT_EQ(HasSortKey(*b, sortA), want) << where;
    EXPECT_TRUE(HasSortKey(*a, sortA)) << where;
    std::string appended = "prefix";
    AppendKeySortKey(*b, appended);
    EXPECT_EQ(appended, "prefix" + sortB) << where;
    equal += want;
    return true;
}

std::string Utf8Of(UChar32 c) {
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string Normalized(const std::string& utf8, bool composed) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = composed ? unorm2_getNFCInstance(&err) : unorm2_getNFDInstance(&err);
    std::u16string text(utf8.size() + 1, u'\0');
    int32_t len = 0;
    u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &len, utf8.data(), static_cast<int32_t>(utf8.size()),
                  &err);
    std::u16string out(static_cast<std::size_t>(len) * 4 + 8, u'\0');
    out.resize(static_cast<std::size_t>(
        unorm2_normalize(n, text.data(), len, out.data(), static_cast<int32_t>(out.size()), &err)));
    std::string back(out.size() * 3, '\0');
    u_strToUTF8(back.data(), static_cast<int32_t>(back.size()), &len, out.data(), static_cast<int32_t>(out.size()),
                &err);
    back.resize(static_cast<std::size_t>(len));
    EXPECT_TRUE(U_SUCCESS(err));
    return back;
}

// Every character alone, against its upper, lower and folded case; between
// others with a combining mark after it; with two marks in either order;
// and composed and
// decomposed. What the kept forms of single characters cannot see they must
// leave to the whole key's folding.
TEST(KeyPaths, EveryCharacterAgreesWithIcu) {
    PlainIcu icu;
    int equal = 0;
    int checked = 0;
    const std::string below = "\xcc\xa3";  // U+0323, a mark that sorts before most
    for (UChar32 c = 1; c < 0x110000; c += c < 0x10000 ? 1 : 13) {
        if (U_IS_SURROGATE(c)) continue;
        const std::string s = Utf8Of(c);
        const std::string where = "U+" + std::to_string(c);
        for (const UChar32 other : {u_toupper(c), u_tolower(c), u_foldCase(c, U_FOLD_CASE_DEFAULT), UChar32{'i'}}) {
            const std::string o = Utf8Of(other);
            checked += CheckPair(icu, where, s, o, equal);
            checked += CheckPair(icu, where + " in a key", "Ab" + s + below + "c", "aB" + o + below + "C", equal);
        }
        checked += CheckPair(icu, where + ", marks swapped", s + "\xcc\x81" + below, s + below + "\xcc\x81", equal);
        checked += CheckPair(icu, where + ", decomposed", "a" + s, "a" + Normalized(s, false), equal);
        checked += CheckPair(icu, where + ", composed", s + "\xcc\x81", Normalized(s + "\xcc\x81", true), equal);
    }
    EXPECT_GT(checked, 200);  // in every charset: ASCII at least
    EXPECT_GT(equal, checked / 8);
}

// What the case rules must and must not join, in UTF-8 (rows that the
// charset cannot say are skipped): accents, width, super- and subscripts,
// punctuation, spaces and ignorables count; letter case does not; composed
// and decomposed forms are one.
TEST(KeyPaths, OnlyLetterCaseIsIgnored) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    };
    const bool turkic = TheUserLocale().turkicCase;
    const Row rows[] = {
        {"Name", "nAME", true},
        {"MASSE", "Ma\xc3\x9f" "e", true},
        {"\xc3\xa9t\xc3\xa9", "E\xcc\x81T\xc3\x89", true},
        {"\xc3\xa9t\xc3\xa9", "ete", false},
        {"\xef\xbc\xa9\xef\xbc\xa4", "ID", false},  // full width
        {"x\xc2\xb2", "x2", false},
        {"H\xe2\x82\x82O", "h2o", false},
        {"a\xc2\xa0" "b", "a b", false},
        {"v1.0", "v10", false},
        {"max-size", "maxsize", false},
        {"a b", "ab", false},
        {"a\xe2\x80\x8b" "b", "ab", false},  // zero-width space
        {"\xef\xac\x81le", "FILE", !turkic},  // Turkish: FILE has a dotless I
        {"\xce\xa3\xce\x99\xce\xa3", "\xcf\x83\xce\xb9\xcf\x82", true},
        {"I", "i", !turkic},
        {"I", "\xc4\xb1", turkic},
        {"\xc4\xb0", "i", turkic},
        {"I\xcc\x87", "i", turkic},
        {"\xc4\xb0", "i\xcc\x87", !turkic},
    };
    PlainIcu icu;
    for (const Row& row : rows) {
        const auto a = icu.Encode(row.a);
        const auto b = icu.Encode(row.b);
        if (!a || !b) continue;
        EXPECT_EQ(KeysEqual(*a, *b), row.equal) << row.a << " / " << row.b;
        EXPECT_EQ(KeySortKey(*a) == KeySortKey(*b), row.equal) << row.a << " / " << row.b;
    }
}

// Cutting a text before a character where it may be cut gives the same
// form as the whole: marks before the cut stay apart from what follows.
TEST(KeyPaths, CutsKeepTheFormOfTheWhole) {
    CaseFold fold(TheUserLocale().turkicCase);
    const std::u16string before = u"I\u0323a\u0301";
    const std::u16string after = u"\u0323\u0307b";
    int cuts = 0;
    for (UChar32 c = 1; c < 0x110000; c += c < 0x10000 ? 1 : 7) {
        if (U_IS_SURROGATE(c) || !fold.CutsBefore(c)) continue;
        UChar unit[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(unit, n, c);
        const std::u16string rest = std::u16string(unit, unit + n) + after;
        const std::u16string whole = before + rest;
        std::string one;
        std::string parts;
        fold.AppendForm(reinterpret_cast<const UChar*>(whole.data()), whole.size(), one);
        fold.AppendForm(reinterpret_cast<const UChar*>(before.data()), before.size(), parts);
        fold.AppendForm(reinterpret_cast<const UChar*>(rest.data()), rest.size(), parts);
        ASSERT_EQ(one, parts) << "U+" << std::hex << c;
        ++cuts;
    }
    EXPECT_GT(cuts, 50000);
}

std::string Repeat(const std::string& s, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
}

// Keys over a segment: a case or mark difference at, just before and just
// after every place the first cut could fall; CJK and supplementary
// characters; and a run of combining marks longer than a segment, which
// leaves no place to cut in the first segment at all.
TEST(KeyPaths, LongKeysAgreeWithIcu) {
    PlainIcu icu;
    int equal = 0;
    int checked = 0;
    const std::string lead = "\xc4\x8d";  // U+010D: one of the kept forms
    for (const std::string& piece : {std::string("I\xcc\x87"), std::string("a\xcc\x81\xcc\xa3"),
                                     std::string("\xc3\x9f"), std::string("\xe1\x84\x80\xe1\x85\xa1")}) {
        for (const std::size_t back : {0, 1, 2, 3, 5}) {
            const std::string filler(kSegment - lead.size() - back, 'x');
            const std::string a = lead + filler + piece + "z";
            const std::string upper = "\xc4\x8c" + std::string(filler.size(), 'X') + piece + "Z";
            const std::string marked = lead + filler + piece + "\xcc\x81z";
            checked += CheckPair(icu, "case across a cut", a, upper, equal);
            checked += CheckPair(icu, "mark across a cut", a, marked, equal);
        }
    }
    const std::string cjk = Repeat("\xe6\xbc\xa2\xe5\xad\x97", kSegment + 7);
    const std::string emoji = Repeat("\xf0\x9f\x98\x80", kSegment + 3);
    const std::string marks = "a" + Repeat("\xcc\x81", kSegment + 200) + "b";
    checked += CheckPair(icu, "CJK, case", cjk + "ende", cjk + "ENDE", equal);
    checked += CheckPair(icu, "CJK, last letter", cjk + "ende", cjk + "endf", equal);
    checked += CheckPair(icu, "supplementary, case", emoji + "ende", emoji + "ENDE", equal);
    checked += CheckPair(icu, "supplementary, one less", emoji + "ende", emoji.substr(4) + "ende", equal);
    checked += CheckPair(icu, "marks, case", marks, "A" + marks.substr(1, marks.size() - 2) + "B", equal);
    checked += CheckPair(icu, "marks, one less", marks, "a" + marks.substr(3), equal);
    if (TheUserLocale().charset == "UTF-8") {
        EXPECT_EQ(checked, 46);
        EXPECT_GT(equal, 10);
    }
}

// Long runs of combining marks are put in canonical order before ICU sees
// them (it would take the square of their length). Runs of marks of two
// classes by turns, against the same marks in another order; one mark of
// the same class moved, one left out, one other; and characters that
// decompose into marks (U+0F73 into classes 129 and 130, U+0344 into two
// of 230) among marks of a lower class.
TEST(KeyPaths, ReorderedRunsOfMarks) {
    struct Row {
        const char* what;
        std::string a;
        std::string b;
        bool equal;
    };
    const std::string acute = "\xcc\x81", grave = "\xcc\x80", below = "\xcc\x96", tilde = "\xcc\xb4";
    const std::string tibetan = "\xe0\xbd\xb3", tibetan1 = "\xe0\xbd\xb1", tibetan2 = "\xe0\xbd\xb2";
    const auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const Row rows[] = {
        {"230 and 220 by turns, the other way round", "a" + times(acute + below, 100),
         "A" + times(below + acute, 100), true},
        {"by turns, and sorted", "a" + times(acute + below, 100) + "b", "a" + times(below, 100) + times(acute, 100) + "B",
         true},
        {"two runs apart", "x" + times(acute + below, 50) + "y" + times(below + acute, 50),
         "X" + times(below + acute, 50) + "Y" + times(acute + below, 50), true},
        {"one mark of the same class moved", "a" + times(acute + below, 50) + grave + times(acute + below, 50),
         "a" + grave + times(acute + below, 100), false},
        {"one mark left out", "a" + times(acute + below, 100), "a" + times(below + acute, 99) + below, false},
        {"another mark of the same class", "a" + times(acute + below, 100),
         "a" + times(below + acute, 99) + below + grave, false},
        {"composed letter before the run", "\xc3\xa9" + times(below + acute, 60),
         "E" + times(below, 60) + times(acute, 61), true},
        {"U+0F73 by turns with a mark of class 1", times(tibetan + tilde, 50),
         times(tilde, 50) + times(tibetan1, 50) + times(tibetan2, 50), true},
        {"U+0F73 by turns, one part missing", times(tibetan + tilde, 50),
         times(tilde, 50) + times(tibetan1, 50) + times(tibetan2, 49), false},
        {"U+0344 among marks below", "a" + times("\xcd\x84" + below, 40),
         "a" + times(below, 40) + times("\xcc\x88" + acute, 40), true},
    };
    PlainIcu icu;
    int checked = 0;
    for (const Row& row : rows) {
        const auto a = icu.Encode(row.a);
        const auto b = icu.Encode(row.b);
        if (!a || !b) continue;
        EXPECT_EQ(icu.Equal(*a, *b), row.equal) << row.what;
        EXPECT_EQ(KeysEqual(*a, *b), row.equal) << row.what;
        EXPECT_EQ(KeySortKey(*a) == KeySortKey(*b), row.equal) << row.what;
        EXPECT_EQ(HasSortKey(*b, KeySortKey(*a)), row.equal) << row.what;
        ++checked;
    }
    if (TheUserLocale().charset == "UTF-8") {
        EXPECT_EQ(checked, 10);
    }
}

// Every character that is or brings a mark, and every one that decomposes,
// in and before long runs of marks in two orders, against ICU.
TEST(KeyPaths, EveryMarkInALongRunAgreesWithIcu) {
    PlainIcu icu;
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    const std::string run = [] {
        std::string r;
        for (int i = 0; i < 20; ++i) r += "\xcc\x81\xcc\x96";  // classes 230 and 220 by turns
        return r;
    }();
    const std::string other = [] {
        std::string r;
        for (int i = 0; i < 20; ++i) r += "\xcc\x96\xcc\x81";
        return r;
    }();
    int checked = 0;
    int equal = 0;
    for (UChar32 c = 0x300; c < 0x110000; ++c) {
        if (U_IS_SURROGATE(c)) continue;
        UChar d[32];
        UErrorCode e = U_ZERO_ERROR;
        const bool decomposes = unorm2_getDecomposition(nfd, c, d, 32, &e) >= 0;
        if (!decomposes && u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) == 0 &&
            u_getIntPropertyValue(c, UCHAR_TRAIL_CANONICAL_COMBINING_CLASS) == 0)
            continue;
        const std::string s = Utf8Of(c);
        const std::string where = "U+" + std::to_string(c);
        checked += CheckPair(icu, where + " within", "k" + s + run + s + run, "K" + s + other + s + other, equal);
        checked += CheckPair(icu, where + " moved", "k" + s + run + s + run, "k" + run + s + s + other, equal);
        checked += CheckPair(icu, where + " in other case", s + run, Utf8Of(u_toupper(c)) + other, equal);
    }
    if (TheUserLocale().charset == "UTF-8") {
        EXPECT_GT(checked, 3 * 10000);  // Hangul alone decomposes 11172 ways
        EXPECT_GT(equal, checked / 4);
    }
}

// Every pair of bytes in a charset of single bytes, between others: the
// kept forms of the bytes alone must make the same keys as the whole.
TEST(KeyPaths, EveryPairOfBytesAgreesWithIcu) {
    UserCharset charset(TheUserLocale().charset);
    if (charset.kind() != UserCharset::kSingleByte) GTEST_SKIP() << "not a charset of single bytes";
    PlainIcu icu;
    int equal = 0;
    for (int x = 1; x < 0x100; ++x) {
        for (int y = 1; y < 0x100; ++y) {
            const std::string a = std::string("k") + static_cast<char>(x) + static_cast<char>(y);
            const std::string b = std::string("K") + static_cast<char>(x) + static_cast<char>(y);
            const std::string c = std::string("K") + static_cast<char>(y) + static_cast<char>(x);
            for (const std::string* other : {&b, &c}) {
                const bool want = icu.Equal(a, *other);
                ASSERT_EQ(KeySortKey(a) == KeySortKey(*other), want) << x << " " << y;
                ASSERT_EQ(HasSortKey(*other, KeySortKey(a)), want) << x << " " << y;
                equal += want;
            }
        }
    }
    EXPECT_GE(equal, 127 * 127);  // ASCII at least: each key against its other case
}

}  // namespace
