// Every way a key comes to its sort key under ICU: from the per-character
// tables in scratch room (keys up to 64 KiB) or measured and then made in
// place or compared as made (longer keys), from the collator in one piece or
// in segments of about 1 MiB. Each pair of keys is checked against plain
// ICU: its pairwise comparison (KeysEqual) and its own sort keys.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/Keys.h"
#include "framework/Locale_posix.h"

namespace {

constexpr std::size_t kTableScratch = std::size_t{1} << 16;
constexpr std::size_t kSegment = std::size_t{1} << 20;

// The locale's collator at secondary strength and its charset, straight
// from ICU; a charset ICU does not know is taken as ASCII, as the program
// does.
class PlainIcu {
public:
    PlainIcu() {
        const UserLocale& locale = TheUserLocale();
        UErrorCode err = U_ZERO_ERROR;
        collator_ = ucol_open(locale.collation.c_str(), &err);
        ucol_setStrength(collator_, UCOL_SECONDARY);
        err = U_ZERO_ERROR;
        converter_ = ucnv_open(locale.charset.c_str(), &err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            converter_ = ucnv_open("US-ASCII", &err);
        }
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    ~PlainIcu() {
        ucnv_close(converter_);
        ucol_close(collator_);
    }
    PlainIcu(const PlainIcu&) = delete;
    PlainIcu& operator=(const PlainIcu&) = delete;

    // UTF-8 text in the locale's charset; nothing if it cannot say it.
    std::optional<std::string> Encode(const std::string& utf8) {
        std::u16string text(utf8.size(), u'\0');
        int32_t n = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(text.data(), static_cast<int32_t>(text.size()), &n, utf8.data(),
                      static_cast<int32_t>(utf8.size()), &err);
        if (U_FAILURE(err)) return std::nullopt;
        std::string out(utf8.size() * 4 + 16, '\0');
        err = U_ZERO_ERROR;
        ucnv_reset(converter_);
        const int32_t len = ucnv_fromUChars(converter_, out.data(), static_cast<int32_t>(out.size()), text.data(), n, &err);
        if (U_FAILURE(err)) return std::nullopt;
        out.resize(static_cast<std::size_t>(len));
        return out;
    }

    // ICU's sort key of the key's text; nothing when the bytes are not text.
    std::optional<std::string> SortKey(const std::string& bytes) {
        std::u16string text(bytes.size() + 1, u'\0');
        UErrorCode err = U_ZERO_ERROR;
        ucnv_reset(converter_);
        const int32_t n = ucnv_toUChars(converter_, text.data(), static_cast<int32_t>(text.size()), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), &err);
        if (U_FAILURE(err)) return std::nullopt;
        std::string key(static_cast<std::size_t>(n) * 8 + 16, '\0');
        const int32_t size = ucol_getSortKey(collator_, text.data(), n, reinterpret_cast<uint8_t*>(key.data()),
                                             static_cast<int32_t>(key.size()));
        EXPECT_LE(static_cast<std::size_t>(size), key.size());
        key.resize(static_cast<std::size_t>(size));
        return key;
    }

private:
    UCollator* collator_ = nullptr;
    UConverter* converter_ = nullptr;
};

enum class Want { kEqual, kUnequal, kAsIcuSays };

struct Pair {
    const char* what;
    std::string a;  // UTF-8
    std::string b;
    Want want;
};

// Letters every locale under test has in its tables and compares without
// regard to case: no i (Turkish), no "aa" (Danish), no "ch" (Czech).
std::string Filler(std::size_t n, bool upper) {
    const std::string word = upper ? "KUGELWORT" : "KugelWort";
    std::string out;
    out.reserve(n);
    while (out.size() < n) out += word;
    out.resize(n);
    return out;
}

// The pairs at about `size` bytes: the same filler in both keys, and a
// head and tail that make the difference; a key of filler and "ende" has
// exactly `size` bytes.
std::vector<Pair> PairsAt(std::size_t size) {
    const auto key = [size](const std::string& head, const std::string& tail, bool upper = false) {
        return head + Filler(size - 4, upper) + tail;
    };
    return {
        // Made from the tables in every locale but Thai (no tables there).
        {"case only", key("", "ende"), key("", "ENDE", true), Want::kEqual},
        {"an ignorable control character", key("", "ende"), key("\x01", "en\x01" "de"), Want::kEqual},
        {"last letter", key("", "ende"), key("", "endf"), Want::kUnequal},
        {"first letter", key("", "ende"), key("X", "ende"), Want::kUnequal},
        {"one letter more", key("", "ende"), key("", "ende") + "n", Want::kUnequal},
        {"empty against long", "", key("", "ende"), Want::kUnequal},
        // An accent only: the secondaries differ, the primaries do not.
        {"accent", key("", "ende"), key("", "end\xc3\xa9"), Want::kUnequal},
        {"umlaut case", key("", "m\xc3\xbcller"), key("", "M\xc3\x9cLLER", true), Want::kEqual},
        {"umlaut against plain", key("", "m\xc3\xbcller"), key("", "muller"), Want::kUnequal},
        // Characters the tables leave out: beyond U+00FF, a combining mark,
        // the middle dot of the contraction "l\xc2\xb7", and the contractions
        // of Czech ("ch") and Danish ("aa") where those are the locale.
        {"beyond the tables", key("\xc4\x8d", "ende"), key("\xc4\x8c", "ENDE", true), Want::kEqual},
        {"beyond the tables, accent", key("\xc4\x8d", "ende"), key("\xc4\x8d", "end\xc3\xa9"), Want::kUnequal},
        {"composed against decomposed", key("", "end\xc3\xa9"), key("", "ende\xcc\x81"), Want::kEqual},
        {"middle dot", key("", "l\xc2\xb7l"), key("", "L\xc2\xb7L", true), Want::kAsIcuSays},
        {"middle dot against none", key("", "l\xc2\xb7l"), key("", "ll"), Want::kAsIcuSays},
        {"ch", key("", "chata"), key("", "CHATA", true), Want::kAsIcuSays},
        {"ch against c h", key("", "chata"), key("", "c\x01hata"), Want::kAsIcuSays},
        {"aa", key("", "aabe"), key("", "AABE", true), Want::kAsIcuSays},
        {"aa against a a", key("", "aabe"), key("", "a\x01" "abe"), Want::kAsIcuSays},
    };
}

// Checks one pair against plain ICU; false when the locale's charset
// cannot say one of the keys.
bool CheckPair(PlainIcu& icu, const Pair& pair, int& equal, int& unequal) {
    const auto a = icu.Encode(pair.a);
    const auto b = icu.Encode(pair.b);
    if (!a || !b) return false;
    const std::string where = std::string(pair.what) + " at " + std::to_string(a->size()) + "/" +
                              std::to_string(b->size()) + " bytes";
    const bool direct = KeysEqual(*a, *b);
    const auto icuA = icu.SortKey(*a);
    const auto icuB = icu.SortKey(*b);
    EXPECT_EQ(direct, icuA && icuB ? *icuA == *icuB : *a == *b) << where;
    if (pair.want != Want::kAsIcuSays) {
        EXPECT_EQ(direct, pair.want == Want::kEqual) << where;
    }

    const std::string sortA = KeySortKey(*a);
    const std::string sortB = KeySortKey(*b);
    EXPECT_EQ(sortA == sortB, direct) << where;
    EXPECT_EQ(HasSortKey(*a, sortB), direct) << where;
    EXPECT_EQ(HasSortKey(*b, sortA), direct) << where;
    EXPECT_TRUE(HasSortKey(*a, sortA)) << where;
    // Made after what is there already.
    std::string appended = "prefix";
    AppendKeySortKey(*b, appended);
    EXPECT_EQ(appended, "prefix" + sortB) << where;
    (direct ? equal : unequal)++;
    return true;
}

// Short keys, and keys just inside, at and just past the tables' scratch
// room and well past it.
TEST(KeyPaths, EveryLengthAndCharsetAgreesWithIcu) {
    PlainIcu icu;
    int equal = 0;
    int unequal = 0;
    int checked = 0;
    for (const std::size_t size :
         {std::size_t{12}, kTableScratch - 1, kTableScratch, kTableScratch + 2, 3 * kTableScratch}) {
        for (const Pair& pair : PairsAt(size)) checked += CheckPair(icu, pair, equal, unequal);
    }
    EXPECT_GE(checked, 5 * 10);  // the ASCII pairs, in every charset
    EXPECT_GT(equal, 0);
    EXPECT_GT(unequal, 0);
}

// Texts over a segment with characters the quick cut table does not hold:
// CJK (above U+3000), a supplementary character (a surrogate pair at every
// place a cut could fall), and a run of combining marks longer than a
// segment, which leaves no place to cut in the first segment at all.
TEST(KeyPaths, SegmentsCutAnywhereAgreeWithIcu) {
    PlainIcu icu;
    const auto repeat = [](const std::string& s, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += s;
        return out;
    };
    const std::string cjk = repeat("\xe6\xbc\xa2\xe5\xad\x97", kSegment + 7);
    const std::string emoji = repeat("\xf0\x9f\x98\x80", kSegment + 3);
    const std::string marks = "a" + repeat("\xcc\x81", kSegment + 200) + "b";
    const std::vector<Pair> pairs = {
        {"CJK, case", cjk + "ende", cjk + "ENDE", Want::kEqual},
        {"CJK, last letter", cjk + "ende", cjk + "endf", Want::kUnequal},
        {"supplementary, case", emoji + "ende", "\x01" + emoji + "ENDE", Want::kEqual},
        {"supplementary, one less", emoji + "ende", emoji.substr(4) + "ende", Want::kUnequal},
        {"marks, case", marks, "A" + marks.substr(1, marks.size() - 2) + "B", Want::kEqual},
        {"marks, one less", marks, "a" + marks.substr(3), Want::kUnequal},
    };
    int equal = 0;
    int unequal = 0;
    int checked = 0;
    for (const Pair& pair : pairs) checked += CheckPair(icu, pair, equal, unequal);
    if (TheUserLocale().charset == "UTF-8") {
        EXPECT_EQ(checked, static_cast<int>(pairs.size()));
    }
}

}  // namespace
