/*
 * Pins down how files become lists of lines and back, and how a line becomes fields. Tables of
 * cases run against ParseLines in memory, then WriteLines and ReadLines go through real files in a
 * Sandbox, and SplitFields cuts single lines. The remaining tests fix which error type and message
 * a failure raises, and that a failed read leaves the caller's list alone.
 */
#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "tests/ListOf.h"
#include "tests/Sandbox.h"

namespace {

using Lines = std::vector<std::string>;

struct ReadCase {
    std::string bytes;
    Lines lines;
    bool cut;
};

// CR, LF and CR LF each end one line, but LF CR is two ends, so "a\n\rb" has an empty line in the
// middle. An end after the last line adds no further line. A zero byte stops the reading:
// "ab\0cd\r\nef" yields just "ab" and sets the flag.
TEST(ReadingRule, BytesToLines) {
    const ReadCase cases[] = {
        {"", {}, false},
        {"\r\n", {""}, false},
        {"a\r\nb", {"a", "b"}, false},
        {"a\r\nb\r\n", {"a", "b"}, false},
        {"a\nb", {"a", "b"}, false},
        {"a\nb\n", {"a", "b"}, false},
        {"a\rb", {"a", "b"}, false},
        {"a\rb\r", {"a", "b"}, false},
        {"a\n\rb", {"a", "", "b"}, false},
        {"a\r\r\nb", {"a", "", "b"}, false},
        {"\n\n", {"", ""}, false},
        {"a\r\n\r\n", {"a", ""}, false},
        {" x , y \t\r\n", {" x , y \t"}, false},
        {"\xe4\xf6\xfc\xdf,\xc3\xa4", {"\xe4\xf6\xfc\xdf,\xc3\xa4"}, false},
        {std::string("ab\0cd\r\nef", 9), {"ab"}, true},
        {std::string("a\r\n\0b", 5), {"a"}, true},
        {std::string("\0", 1), {}, true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a ParseLines that never sets the flag
        // fails in every case.
        bool cut = !c.cut;
        EXPECT_EQ(ParseLines(c.bytes, &cut), c.lines) << testing::PrintToString(c.bytes);
        EXPECT_EQ(cut, c.cut) << testing::PrintToString(c.bytes);
    }
}

TEST(WritingRule, LinesToBytesThroughRealFile) {
    struct Case {
        Lines lines;
        std::string bytes;
    };
    // No lines and one empty line must stay distinct: zero bytes against a single CR LF.
    const Case cases[] = {
        {{}, ""},
        {{""}, "\r\n"},
        {{"a", ""}, "a\r\n\r\n"},
        {{"a", "b,c", "\xe4"}, "a\r\nb,c\r\n\xe4\r\n"},
    };
    Sandbox box;
    for (const auto& c : cases) {
        WriteLines("out.txt", ListOf(c.lines));
        EXPECT_EQ(Sandbox::Read("out.txt"), c.bytes);
        TStringList back;
        EXPECT_FALSE(ReadLines("out.txt", back));
        EXPECT_EQ(back.Items(), c.lines);
    }
}

TEST(ReadLines, MissingFileRaisesOpenErrorAndKeepsList) {
    Sandbox box;
    TStringList list;
    list.Add("before");
    try {
        ReadLines("kqz.upd", list);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Datei kqz.upd kann nicht geöffnet werden");
    }
    EXPECT_EQ(list.Items(), Lines{"before"});
}

TEST(ReadLines, FolderInsteadOfFileRaises) {
    Sandbox box;
    std::filesystem::create_directory("kqz.dat");
    TStringList list;
    EXPECT_THROW(ReadLines("kqz.dat", list), EStreamError);
}

// Quotes don't protect a comma and blanks are kept; n commas give n + 1 fields, so an empty line
// has one empty field.
TEST(SplitFields, CutsAtEveryComma) {
    struct Case {
        std::string line;
        Lines fields;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {",,", {"", "", ""}},
        {"a, b", {"a", " b"}},
        {"k,v,t,x,y", {"k", "v", "t", "x", "y"}},
        {" k ;\"q,\"", {" k ;\"q", "\""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitFields(c.line).Items(), c.fields) << c.line;
}

TEST(TStringList, IndexPastEndRaisesListError) {
    TStringList f = SplitFields("key,value");
    try {
        (void)f[2];
        FAIL() << "no error";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "Der Index der Liste überschreitet das Maximum (2)");
    }
}

// Memory that cannot be had is an error of our family, on every platform,
// and still a std::bad_alloc for code that expects one. (The sanitizer
// builds keep their own allocator.)
TEST(OutOfMemoryError, FailedAllocationRaisesIt) {
#ifndef KQE_SANITIZER_ALLOCATOR
    const std::size_t impossible = static_cast<std::size_t>(-1) / 2;
    try {
        // Called directly because a compiler may drop an unused new expression, allocation and
        // all.
        void* p = ::operator new(impossible);
        ::operator delete(p);
        FAIL() << "an allocation of half the address space succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Zu wenig Arbeitsspeicher");
        // A cross cast: it succeeds only if the thrown object derives from both types.
        EXPECT_NE(dynamic_cast<const std::bad_alloc*>(&e), nullptr);
    }
#else
    GTEST_SKIP() << "the sanitizer's allocator reports failures itself";
#endif
}

}  // namespace
