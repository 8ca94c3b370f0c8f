// The key index must agree exactly with the platform's pairwise comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "engine/LineFiles.h"
#include "framework/keys/Keys.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"
#include "tests/TrickyKeys.h"

namespace {

// The sort keys, and HasSortKey, say of a and b what the pairwise
// comparison says (in `direct`).
void ExpectSortKeysAgree(const std::string& a, const std::string& b, bool& direct) {
    direct = KeysEqual(a, b);
    ASSERT_EQ(KeySortKey(a) == KeySortKey(b), direct) << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    ASSERT_EQ(HasSortKey(b, KeySortKey(a)), direct) << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
}

// Checks `rounds` pairs: a key made, and a variant of it (where i % vary
// is not 0) or another key made. Gives how many pairs were equal (not
// byte for byte, where `differentOnly`); stops at the first that disagrees.
template <class Make, class Vary>
int EqualPairs(int rounds, int vary, Make make, Vary variant, bool differentOnly) {
    int equal = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::string a = make();
        const std::string b = i % vary ? variant(a) : make();
        bool direct = false;
        ExpectSortKeysAgree(a, b, direct);
        if (testing::Test::HasFatalFailure()) return equal;
        equal += direct && (!differentOnly || a != b);
    }
    return equal;
}

TEST(KeyIndex, SortKeyEqualityMatchesPairwiseComparison) {
    const auto& keys = TrickyKeys();
    int equalPairs = 0;
    for (const auto& a : keys) {
        for (const auto& b : keys) {
            const bool direct = KeysEqual(a, b);
            EXPECT_EQ(KeySortKey(a) == KeySortKey(b), direct)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            EXPECT_EQ(HasSortKey(a, KeySortKey(b)), direct)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            if (direct && a != b) ++equalPairs;
        }
    }
    EXPECT_GT(equalPairs, 0);  // the table does exercise non-identical matches
}

TEST(KeyIndex, LetterCaseIsIgnoredInEveryLocale) {
    const std::pair<std::string, std::string> same[] = {
        {"name", "NAME"}, {"Farbe", "fARBE"}, {"a-b c", "A-B C"}, {"", ""}, {"\xff", "\xff"}};
    for (const auto& [a, b] : same) EXPECT_TRUE(KeysEqual(a, b)) << a << " / " << b;
    const std::pair<std::string, std::string> different[] = {{"name", "nam"}, {"ab", "ba"}, {"1", "2"}};
    for (const auto& [a, b] : different) EXPECT_FALSE(KeysEqual(a, b)) << a << " / " << b;
}

// Keys that the locale calls equal but whose bytes differ each keep their
// own value where both stand in the update, whichever comes first. Pairs
// in Windows-1252 and in UTF-8.
TEST(KeyIndex, ByteIdenticalKeysKeepTheirOwnValues) {
    const std::pair<std::string, std::string> pairs[] = {
        {"Ma\xdf" "e", "Masse"}, {"Bu\xdf" "e", "Busse"}, {"\xe6", "ae"}, {"\x9c", "oe"}, {"\xfe", "th"},
        {"Ma\xc3\x9f" "e", "MASSE"}, {"\xc3\xa9t\xc3\xa9", "e\xcc\x81te\xcc\x81"}, {"ID", "id"},
        {"Stra\xc3\x9f" "e", "STRASSE"}};
    Sandbox box;
    int equal = 0;
    for (const auto& [a, b] : pairs) {
        if (!KeysEqual(a, b)) continue;
        ++equal;
        for (const bool swapped : {false, true}) {
            const std::string& first = swapped ? b : a;
            const std::string& second = swapped ? a : b;
            WriteLines("kqz.upd", ListOf({first + ",1,x", second + ",2,y"}));
            WriteLines("kqz.dat", ListOf({second + ",9", first + ",8"}));
            ResetRun();
            RunUpdate();
            TStringList got;
            ReadLines("kqz.dat", got);
            EXPECT_EQ(got.Items(), (std::vector<std::string>{first + ",8,x", second + ",9,y"})) << a << " / " << b;
        }
    }
    EXPECT_GT(equal, 0);  // ASCII case at least, in every locale
    ResetRun();
}

// Keys are mostly made from the kept forms of single characters, falling
// back to folding the whole key; random keys mixing both kinds, and their
// variants in other letter case or with decomposed, ignorable or
// contracting characters, must still match exactly when the pairwise
// comparison says so.
TEST(KeyIndex, SortKeyEqualityMatchesPairwiseComparisonOnRandomKeys) {
    const std::vector<std::string> pieces = {
        "a", "A", "b", "L", "l", "\xc2\xb7", "\xce\x87", "s", "S", "ss", "SS", "\xc3\x9f", "e", "E", "\xc3\xa9", "\xc3\x89",
        "e\xcc\x81", "\xc3\xa4", "\xc3\x84", "a\xcc\x88", "o", "\xc3\xb6", "\xc3\x96", "i", "I", "\xc4\xb1",
        "\xc4\xb0", "ae", "\xc3\xa6", "\xc3\x86", "1", "2", "-", " ", "_", "\x01", "\x7f", "\xc2\xa0", "\xc2\xbd",
        "\xef\xac\x81", "fi", "ch", "CH", "c", "C", "h", "H", "\xc3\xa5", "\xc3\x85", "\xe4", "\xc4", "\xdf", "\xff", "\xe2\x80\x8b"};
    std::mt19937 rng(4711);
    auto randomKey = [&] {
        std::string k;
        for (std::size_t n = 1 + rng() % 6; n > 0; --n) k += pieces[rng() % pieces.size()];
        return k;
    };
    // A variant: ASCII letters in other case, sometimes with an ignorable
    // control character inserted.
    auto variant = [&](std::string k) {
        for (char& c : k) {
            if (rng() % 2 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            else if (rng() % 2 == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        if (rng() % 4 == 0) k.insert(k.begin() + static_cast<std::ptrdiff_t>(rng() % (k.size() + 1)), '\x01');
        return k;
    };
    EXPECT_GT(EqualPairs(3000, 2, randomKey, variant, false), 300);  // many pairs are equal, not only the trivial ones
}

// ASCII is folded a word at a time, other characters one by one: every
// ASCII byte at every place in a word, next to a letter with an umlaut
// (UTF-8 and Windows-1252) or another ASCII byte, against the same key
// with letters in the other case, or with that byte changed, must match
// exactly when the pairwise comparison says so.
TEST(KeyIndex, AsciiAtEveryPlaceMatchesAsThePairwiseComparisonSays) {
    const auto flipped = [](std::string k) {
        for (char& c : k)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
        return k;
    };
    const auto check = [](const std::string& a, const std::string& b) {
        const bool direct = KeysEqual(a, b);
        EXPECT_EQ(KeySortKey(a) == KeySortKey(b), direct) << testing::PrintToString(a) << " vs "
                                                          << testing::PrintToString(b);
        EXPECT_EQ(HasSortKey(b, KeySortKey(a)), direct) << testing::PrintToString(a) << " vs "
                                                        << testing::PrintToString(b);
        return direct;
    };
    const std::string filler = "Ab-Cd'Ef Gh-Jk'Lm";  // no i: Turkic case differs
    int equal = 0;
    for (const std::string neighbour : {"", "\xc3\xa4", "\xc3\x84", "\xe4", "Z"}) {
        for (int c = 1; c < 0x80; ++c) {
            for (std::size_t at = 0; at <= 17; ++at) {
                const std::string key = filler.substr(0, at) + static_cast<char>(c) + neighbour + filler.substr(at);
                equal += check(key, flipped(key));
                std::string other = key;
                other[at] = static_cast<char>(c ^ 0x20);
                check(key, other);
                check(key, key.substr(0, at) + key.substr(at + 1));  // the byte left out
            }
        }
    }
    EXPECT_GT(equal, 0);  // in every locale: a key without letters at least
}

// Random ASCII keys, weighted to letters, hyphens, apostrophes, spaces and
// control characters, of every length around the word, against variants
// in other case, with a hyphen or apostrophe moved, added or dropped.
TEST(KeyIndex, RandomAsciiKeysMatchAsThePairwiseComparisonSays) {
    const std::string common = "aAbBzZiIsS-'- '09_\x01\x7f";
    std::mt19937 rng(815);
    const auto randomKey = [&] {
        std::string k;
        for (std::size_t n = rng() % 34; n > 0; --n)
            k += rng() % 4 ? common[rng() % common.size()] : static_cast<char>(1 + rng() % 0x7f);
        return k;
    };
    const auto variant = [&](std::string k) {
        for (char& c : k)
            if (rng() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = static_cast<char>(c ^ 0x20);
        const auto at = static_cast<std::ptrdiff_t>(k.empty() ? 0 : rng() % k.size());
        switch (rng() % 4) {
            case 0: k.insert(k.begin() + at, rng() % 2 ? '-' : '\''); break;
            case 1: if (!k.empty()) k.erase(k.begin() + at); break;
            case 2: if (!k.empty()) k[static_cast<std::size_t>(at)] = rng() % 2 ? '-' : '\''; break;
            default: break;
        }
        return k;
    };
    EXPECT_GT(EqualPairs(20000, 3, randomKey, variant, true), 1000);  // letter case alone makes many
}

// Keys longer than a megabyte are compared in segments, cut only where the
// parts compare as the whole does. Each piece that must not be cut (a
// contraction, a base with its combining marks, a Thai vowel with its
// consonant, jamo, punctuation) is put across the first place a cut could
// fall, at several offsets; a second key with the same text in other case
// must match exactly when the pairwise comparison says so, and a key with
// one accent more must not.
TEST(KeyIndex, LongKeysMatchAsThePairwiseComparisonSays) {
    constexpr std::size_t kSegment = std::size_t{1} << 20;
    const std::string lead = "\xc4\x8d";  // U+010D
    const std::vector<std::string> pieces = {
        "ch", "a\xcc\x81\xcc\xa3", "\xe0\xb9\x80\xe0\xb8\x81", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8",
        "l\xc2\xb7l", " - ", "\xd0\x96\xd0\xb9", "aa"};
    int equal = 0;
    for (const std::string& piece : pieces) {
        // The piece starting at, just before, across and just after a cut.
        for (const std::size_t back : std::set<std::size_t>{0, 1, piece.size() / 2, piece.size(), piece.size() + 1}) {
            const std::string filler(kSegment - lead.size() - back, 'x');
            const std::string a = lead + filler + piece + "z";
            std::string upper = piece;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            const std::string b = "\xc4\x8c" + std::string(filler.size(), 'X') + upper + "Z";
            const std::string accented = lead + filler + piece + "z\xcc\x81";
            for (const std::string* other : {&b, &accented}) {
                const bool direct = KeysEqual(a, *other);
                const std::string sortKey = KeySortKey(*other);
                ASSERT_EQ(KeySortKey(a) == sortKey, direct) << testing::PrintToString(piece) << " back " << back;
                ASSERT_EQ(HasSortKey(a, sortKey), direct) << testing::PrintToString(piece) << " back " << back;
                equal += direct;
            }
        }
    }
    // Where the keys are text at all, the case variants are equal.
    if (KeysEqual(lead, "\xc4\x8c")) {
        EXPECT_GT(equal, 0);
    }
}

}  // namespace
