// The vector scans for line ends must cut exactly as the plain loop does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/LineEnds.h"

namespace {

struct Cut {
    std::vector<std::string_view> lines;
    bool stopped = false;
};

Cut CutWith(LineScan scan, std::string_view text) {
    Cut cut;
    const auto take = [&](std::string_view line) { cut.lines.push_back(line); };
    cut.stopped = scan == LineScan::kPlain ? ForEachLinePlain(text, take) : ForEachLineScanned(scan, text, take);
    return cut;
}

// The lines as offsets into the text: the same views, not only the same bytes.
std::vector<std::pair<std::size_t, std::size_t>> Places(const Cut& cut, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    for (const auto& line : cut.lines) places.emplace_back(line.data() - text.data(), line.size());
    return places;
}

std::vector<LineScan> Scans() {
    std::vector<LineScan> scans;
    for (const LineScan s : {LineScan::kPlain, LineScan::kSse2, LineScan::kAvx2})
        if (HasLineScan(s)) scans.push_back(s);
    return scans;
}

void ExpectSameCut(std::string_view text, const std::string& what) {
    const Cut want = CutWith(LineScan::kPlain, text);
    for (const LineScan scan : Scans()) {
        const Cut got = CutWith(scan, text);
        ASSERT_EQ(Places(got, text), Places(want, text)) << what << ", scan " << static_cast<int>(scan);
        ASSERT_EQ(got.stopped, want.stopped) << what << ", scan " << static_cast<int>(scan);
    }
}

TEST(LineEnds, EveryScanFindsTheBitsOfEveryByte) {
    for (const LineScan scan : Scans()) {
        for (int b = 0; b < 256; ++b) {
            for (int at = 0; at < 64; at += 7) {
                char bytes[64];
                for (char& c : bytes) c = 'x';
                bytes[at] = static_cast<char>(b);
                const bool end = b == '\r' || b == '\n' || b == 0;
                EXPECT_EQ(LineEndBits(scan, bytes), end ? std::uint64_t{1} << at : 0) << b << " at " << at;
            }
        }
    }
}

// Random bytes thick with CR, LF, commas and NUL, at every length around
// the block of 64 and every start in a word, the text followed by more
// bytes (the scan must not read them as its own).
TEST(LineEnds, VectorScansCutAsThePlainLoop) {
    const char common[] = {'\r', '\n', ',', '\0', 'a', '\xc3', '\xa4', ' '};
    std::mt19937 rng(20261215);
    std::string buffer(256 + 16, '\0');
    int stopped = 0;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t length = 0; length <= 200; ++length) {
            for (std::size_t start = 0; start < 16; start += 1 + round % 5) {
                const bool nul = rng() % 3 == 0;  // most texts without a NUL byte
                for (char& c : buffer) {
                    c = rng() % 2 ? common[rng() % sizeof common] : static_cast<char>(rng());
                    if (!nul && c == '\0') c = 'z';
                }
                buffer[start + length] = static_cast<char>(rng() % 2 ? '\n' : '\0');  // what follows
                const std::string_view text(buffer.data() + start, length);
                ExpectSameCut(text, "length " + std::to_string(length) + " from " + std::to_string(start));
                stopped += CutWith(LineScan::kPlain, text).stopped;
            }
        }
    }
    EXPECT_GT(stopped, 100);  // NUL bytes did stop texts
}

// Ends at and across the edges of a block: CR LF split by it, a lone CR
// last, NUL first in a block, the text ending in a CR.
TEST(LineEnds, EndsAtTheEdgesOfABlock) {
    for (const std::size_t length : {std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
                                     std::size_t{128}, std::size_t{129}}) {
        for (std::size_t at = 60; at < length && at < 70; ++at) {
            for (const std::string& end : std::vector<std::string>{"\r\n", "\r", "\n", std::string(1, '\0'), "\n\r", "\r\r\n"}) {
                std::string text(length, 'k');
                text.replace(at, std::min(end.size(), length - at), end.substr(0, length - at));
                ExpectSameCut(text, "end " + testing::PrintToString(end) + " at " + std::to_string(at) + " of " +
                                        std::to_string(length));
            }
        }
    }
}

}  // namespace
