// The one escape for outside text, in each user locale the key tests run
// in: nothing that drives a terminal gets through, in any charset, and
// what the charset can show stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/ErrorText.h"
#include "framework/core/Text.h"

namespace {

// What the user's charset is, told by how it reads two samples.
bool Utf8() {
    const auto c = UserCharacters("\xc3\xa4");
    return c.size() == 1 && c[0].code == 0xe4;
}
bool Latin1() {
    const auto c = UserCharacters("\xfc\x9b");
    return c.size() == 2 && !c[0].utf8.empty() && c[0].code == 0xfc && c[1].code == 0x9b;
}

TEST(ShownText, ControlsAndBytesThatAreNoCharacterAreWrittenOut) {
    struct Case {
        std::string in, out;
    };
    const Case everywhere[] = {
        {"plain Ordner 1", "plain Ordner 1"},
        {"a\x1b]0;title\a", "a\\e]0;title\\a"},
        {"tab\there\r\n", "tab\\there\\r\\n"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const Case& c : everywhere) EXPECT_EQ(ShownText(c.in), c.out) << c.in;
    // As UTF-8 text, whatever the locale: C1 controls, a bare byte.
    EXPECT_EQ(ShownText("\xc2\x9b" "31m\xc3\xa4", TextFrom::Utf8), "\\u009b31m\xc3\xa4");
    EXPECT_EQ(ShownText("M\xfcll", TextFrom::Utf8), "M\\xfcll");
    // A Windows path keeps its separators.
    EXPECT_EQ(ShownText("C:\\Users\\a\x1b", TextFrom::WindowsPath), "C:\\Users\\a\\e");
    if (Utf8()) {
        EXPECT_EQ(ShownText("\xc2\x9b" "31m"), "\\u009b31m");
        EXPECT_EQ(ShownText("M\xc3\xbcll \xe2\x80\x9e"), "M\xc3\xbcll \xe2\x80\x9e");
        EXPECT_EQ(ShownText("M\xfcll"), "M\\xfcll");
    }
    if (Latin1()) {
        // Names are bytes in the locale's charset: shown in it.
        EXPECT_EQ(ShownText("M\xfcll"), "M\xc3\xbcll");
        EXPECT_EQ(ShownText("\x9b" "31m\x85"), "\\u009b31m\\u0085");
    }
}

TEST(ShownText, CutAfterSoManyCharacters) {
    EXPECT_EQ(ShownText("abcdef", TextFrom::Utf8, 3), "abc…");
    EXPECT_EQ(ShownText("abc", TextFrom::Utf8, 3), "abc");
    EXPECT_EQ(ShownText("\x1b\x1b\x1b\x1b", TextFrom::Utf8, 2), "\\e\\e…");
}

// The detail lines carry names and line texts through the same escape.
TEST(ShownText, DetailLinesEscapeFolderNamesAndLineTexts) {
    const std::string folder = "/tmp/a\x1b]0;x\a";
    const std::string d = DetailOf(ErrorCause{"kqz.dat", FileOp::Open, 2, Refusal::None, 0, {}}, folder);
    EXPECT_NE(d.find("/tmp/a\\e]0;x\\a"), std::string::npos) << d;
    ErrorCause bad{"kqz.upd", FileOp::Read, 0, Refusal::BadLine, 3, "k\x1b[2J,1"};
    const std::string b = DetailOf(bad);
    EXPECT_NE(b.find("k\\e[2J,1"), std::string::npos) << b;
    for (const std::string& text : {d, b})
        for (const char ch : text) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << text;
}

}  // namespace
