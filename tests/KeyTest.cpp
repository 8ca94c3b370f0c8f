// The key index must agree exactly with the platform's pairwise comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "engine/LineFiles.h"
#include "reference/ScanMerge.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

// Keys that trip up comparisons: case, umlauts and ß in UTF-8 and in
// Windows-1252, accents, ligatures, hyphens and apostrophes, control
// characters, spaces, the empty key and byte sequences that are not text.
const std::vector<std::string>& TrickyKeys() {
    static const std::vector<std::string> keys = {
        "", " ", "  ", "a", "A", "ab", "AB", "aB", "a b", "a\tb", "a\x01" "b", "\x01", "\x1f", "\x7f", "a\x7f",
        "a-b", "ab-", "-ab", "ab", "co-op", "coop", "co'op", "CO-OP", "1", "01", "1.0", "-", "--", "---",
        "Stra\xc3\x9f" "e", "STRASSE", "strasse", "Strasse", "stra\xc3\x9f" "e", "STRA\xe1\xba\x9e" "E",
        "Stra\xdf" "e", "stra\xdf" "e",
        "\xc3\xa4pfel", "\xc3\x84pfel", "\xc3\x84PFEL", "apfel", "Apfel", "aepfel", "a\xcc\x88pfel",
        "\xe4pfel", "\xc4pfel", "\xc4PFEL",
        "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", "ete", "ETE", "\xe9t\xe9", "\xc9T\xc9",
        "\xef\xac\x81le", "file", "FILE", "\xc4\xb3", "ij", "IJ", "\xc7\x84", "d\xc5\xbe", "D\xc5\xbd",
        "\xc4\xb1", "I", "i", "\xc4\xb0",
        "\xff", "\xc3", "\xc3\x28", "a\x80", "\x80", "\xfe\xff", "\xed\xa0\x80",
        "K\xc3\xb6ln", "K\xc3\x96LN", "Koeln", "K\xf6ln", "K\xd6LN",
    };
    return keys;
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

// On one thread, and with every run on two: the index made beside the
// backup, the data lines matched in two parts.
class LinearScan : public testing::TestWithParam<std::size_t> {};

TEST_P(LinearScan, RunUpdateMatchesLinearScanOnRandomFiles) {
    const auto& keys = TrickyKeys();
    std::mt19937 rng(20261215);
    auto pick = [&] { return keys[rng() % keys.size()]; };
    Sandbox box;
    const ThreadedFromScope threads(GetParam());
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> upd, dat;
        const int entries = round % 4 == 3 ? 120 : 30;
        for (int i = 0; i < entries; ++i) {
            std::string k = pick();
            if (k.find(',') != std::string::npos) continue;
            upd.push_back(k + ",u" + std::to_string(i) + ",t" + std::to_string(i));
        }
        if (round % 2 == 0) {
            for (int i = 0; i < 30; ++i) dat.push_back(pick() + ",d" + std::to_string(i));
        } else {
            // As this tool writes it: the update's keys in its order, some
            // dropped, some new, some in another key of the table; in every
            // other such round the update brings runs of new entries, short
            // and longer than any look ahead.
            for (std::size_t i = 0; i < upd.size(); ++i) {
                if (round % 4 == 3 && rng() % 10 == 0) i += 3 + rng() % 30;
                if (i >= upd.size()) break;
                const std::string key = upd[i].substr(0, upd[i].find(','));
                if (rng() % 8 == 0) dat.push_back(pick() + ",n" + std::to_string(i));
                if (rng() % 8 != 0) dat.push_back((rng() % 8 == 0 ? pick() : key) + ",d" + std::to_string(i));
            }
        }
        WriteLines("kqz.upd", ListOf(upd));
        WriteLines("kqz.dat", ListOf(dat));
        ResetRun();
        RunUpdate();
        TStringList got;
        ReadLines("kqz.dat", got);
        ASSERT_EQ(got.Items(), ScanMerge(upd, dat)) << "round " << round;
    }
    ResetRun();
}

INSTANTIATE_TEST_SUITE_P(KeyIndex, LinearScan, testing::Values(SIZE_MAX, std::size_t{0}),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                             return param.param == 0 ? std::string("TwoThreads") : std::string("OneThread");
                         });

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
    int equal = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string a = randomKey();
        const std::string b = i % 2 ? variant(a) : randomKey();
        const bool direct = KeysEqual(a, b);
        ASSERT_EQ(KeySortKey(a) == KeySortKey(b), direct)
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        ASSERT_EQ(HasSortKey(b, KeySortKey(a)), direct)
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        equal += direct;
    }
    EXPECT_GT(equal, 300);  // many pairs are equal, not only the trivial ones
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
