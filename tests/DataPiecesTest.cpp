// The data file read in pieces must cut the lines the whole text's reading
// rule cuts, and its look through must see the shape the whole text has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/DataPieces.h"
#include "engine/LineFiles.h"
#include "tests/RunWays.h"

namespace {

// Texts of line ends of every kind, CR LF pairs split at every place, long
// lines, a byte-order mark, NUL bytes, no line end at the end.
std::vector<std::string> Texts() {
    std::vector<std::string> texts = {
        "", "\r", "\n", "\r\n", "\n\r", "a", "a\r\n", "a\rb\nc\r\nd", "\r\r\n\n", "k,1,a\r\n\r\nk2\r\n",
        "\xef\xbb\xbfk,1\r\n", std::string("k,1\r\n\0z,2\r\n", 11), std::string("\0", 1), std::string(300, 'x') + "\r\n",
        // More line ends of one kind than a counter of the vector scan holds.
        std::string(8200, '\n'), std::string(8200, '\r'), std::string(5000, 'a') + std::string(1, '\0') + "\r\n",
    };
    std::string pairs;
    for (int i = 0; i < 4100; ++i) pairs += "k\r\n";
    texts.push_back(pairs);
    std::mt19937 random(36);
    const char bytes[] = {'a', ',', '\r', '\n', '\r', '\n', 'z', '\0'};
    for (int i = 0; i < 300; ++i) {
        std::string t(random() % 200, ' ');
        for (char& c : t) c = bytes[random() % (i % 3 == 0 ? 8 : 7)];  // a NUL in every third
        texts.push_back(t);
    }
    // In the writing form, CR LF pairs across every boundary of eight bytes;
    // some with one line end lone.
    for (int i = 0; i < 200; ++i) {
        std::string t;
        for (int line = random() % 40; line > 0; --line) t += std::string(random() % 12, 'k') + "\r\n";
        if (i % 4 == 1 && !t.empty()) t.erase(random() % t.size(), 1);
        texts.push_back(t);
    }
    return texts;
}

// Gives a text's bytes, a few at a time, as a file may.
ReadSome ReaderOf(const std::string& text, std::size_t most) {
    return [&text, most, at = std::size_t{0}](char* to, std::size_t n) mutable {
        const std::size_t k = std::min({n, most, text.size() - at});
        std::memcpy(to, text.data() + at, k);
        at += k;
        return k;
    };
}

// The lines of a text read a few bytes at a time, or held (where it stands).
std::vector<std::string> LinesInPieces(const std::string& text, DataShape& shape, bool held) {
    std::vector<std::string> lines;
    const DataBytes bytes = held ? DataBytes::Held(text) : DataBytes(ReaderOf(text, 5));
    shape = ForEachDataPiece(bytes, true, [&](const PieceLines& piece) {
        for (const std::string_view line : piece.lines) lines.emplace_back(line);
    });
    return lines;
}

TEST(DataPieces, CutTheLinesOfTheWholeTextAndSeeItsShape) {
    for (const std::size_t pieceBytes : {1, 2, 3, 8, 1 << 20}) {
        const PiecesScope pieces(pieceBytes);
        for (const std::string& text : Texts()) {
            SCOPED_TRACE(testing::PrintToString(text) + ", pieces of " + std::to_string(pieceBytes));
            bool cut = false;
            const std::vector<std::string> whole = ParseLines(text, &cut);
            TStringList list;
            list.Assign(std::vector<std::string>(whole));
            const bool written = !cut && JoinLines(list) == text;

            for (const bool held : {false, true}) {
                SCOPED_TRACE(held ? "held" : "read");
                DataShape shape;
                EXPECT_EQ(LinesInPieces(text, shape, held), whole);
                EXPECT_EQ(shape.cutAtNul, cut);
                // The backup's size in a dry run: the lines, CR LF after each.
                std::size_t backup = 0;
                for (const std::string& line : whole) backup += line.size() + 2;
                EXPECT_EQ(shape.lineBytes + 2 * shape.lines, backup);
                if (!cut) {
                    EXPECT_EQ(shape.bytes, text.size());
                    EXPECT_EQ(shape.written, written);
                }
            }

            // Held, read a few bytes at a time, and all at once (eight at a time).
            for (const std::size_t most : {std::size_t{0}, std::size_t{5}, std::size_t{1} << 20}) {
                const DataShape looked = ScanData(most == 0 ? DataBytes::Held(text) : DataBytes(ReaderOf(text, most)));
                EXPECT_EQ(looked.cutAtNul, cut);
                if (cut) continue;
                EXPECT_EQ(looked.bytes, text.size());
                EXPECT_EQ(looked.written, written);
                if (written) {
                    EXPECT_EQ(looked.lines, whole.size());
                }
            }
        }
    }
}

// The second half of a file read on its own starts where a line starts:
// the two halves cut the lines the whole does.
TEST(DataPieces, HalvesStartAtALine) {
    for (const std::string& text : Texts()) {
        // Every place is tried: the long texts (for the counters) would take long.
        if (text.find('\0') != std::string::npos || text.size() > 1000) continue;
        const auto readAt = [&text](std::uint64_t at, char* to, std::size_t n) {
            const std::size_t k = std::min<std::size_t>(n, text.size() - static_cast<std::size_t>(at));
            std::memcpy(to, text.data() + at, k);
            return k;
        };
        for (std::size_t from = 0; from <= text.size(); ++from) {
            SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(from));
            const auto half = static_cast<std::size_t>(NextLineStart(readAt, from, text.size()));
            ASSERT_GE(half, std::min(from + 1, text.size()));
            std::vector<std::string> both = ParseLines(text.substr(0, half));
            const std::vector<std::string> second = ParseLines(text.substr(half));
            both.insert(both.end(), second.begin(), second.end());
            EXPECT_EQ(both, ParseLines(text));
        }
    }
}

}  // namespace
