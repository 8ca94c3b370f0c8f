// The laws a rebuilt kqz.dat must keep, on random files of every shape the
// format allows: read back, it gives each entry's key, decided value and
// description; and a second run with the same kqz.upd changes nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/LineFiles.h"
#include "reference/ScanMerge.h"
#include "tests/ListOf.h"
#include "tests/ReadsBack.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

class Lines {
public:
    explicit Lines(std::uint32_t seed) : rng_(seed) {}

    // Keys of dashes, an empty key, blanks, case twins and repeats.
    std::string Key() {
        static const char* const keys[] = {"a", "A", "b", "k", "K", "Name", "name", "NAME", "---", "-----",
                                           "--", "", " ", "x y", "\xC3\xA4", "\xC3\x84", "co-op", "coop"};
        return Chance(40) ? "e" + std::to_string(rng_() % 1000) : keys[rng_() % std::size(keys)];
    }
    std::string Text(char lead) { return Chance(30) ? std::string() : lead + std::to_string(rng_() % 100); }
    // An update line: no comma, or at least two.
    std::string Update() {
        const std::string key = Key();
        if (Chance(15)) return key;
        std::string line = key + "," + Text('u') + "," + Text('t');
        if (Chance(10)) line += "," + Text('x');
        return line;
    }
    // A data line: no comma, one, or more; some as this tool writes them.
    std::string Data(const std::vector<std::string>& upd) {
        std::string key = Key();
        if (!upd.empty() && Chance(50)) key = SplitFieldViews(upd[rng_() % upd.size()])[0];
        switch (rng_() % 4) {
            case 0: return key;
            case 1: return key + "," + Text('d');
            case 2: return key + "," + Text('d') + "," + Text('y');
            default: return key + ",," + Text('y');
        }
    }
    bool Chance(unsigned percent) { return rng_() % 100 < percent; }

private:
    std::mt19937 rng_;
};

class RoundTrip : public testing::TestWithParam<RunWay> {};

TEST_P(RoundTrip, WrittenLinesReadBackAndASecondRunKeepsThem) {
    const RunWayScope way(GetParam());
    Lines make(20261218);
    int secondRuns = 0;
    const int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> upd, dat;
        const int n = 1 + static_cast<int>(round % 12);
        for (int i = 0; i < n; ++i) upd.push_back(make.Update());
        for (int i = 0; i < n; ++i) dat.push_back(make.Data(upd));
        const bool bom = make.Chance(20);
        if (bom) upd[0] = kBom + upd[0];
        if (make.Chance(20)) dat[0] = kBom + dat[0];
        const std::vector<ScannedEntry> want = ScanEntries(upd, dat);
        SCOPED_TRACE("round " + std::to_string(round) + ", kqz.upd:\n" + JoinLines(ListOf(upd)) +
                     "kqz.dat:\n" + JoinLines(ListOf(dat)));

        Sandbox box;
        Sandbox::Write("kqz.upd", JoinLines(ListOf(upd)));
        Sandbox::Write("kqz.dat", JoinLines(ListOf(dat)));
        ResetRun();
        try {
            RunUpdate();
        } catch (const ENoEntriesError&) {
            continue;  // only separators and blanks: refused, and tested elsewhere
        }
        ASSERT_FALSE(LoadFailed);
        const std::vector<std::string> written = ParseLines(Sandbox::Read("kqz.dat"));
        ASSERT_EQ(ReadsBackAs(want, written, bom), "");

        if (!SecondRunMustKeep(want)) continue;
        ++secondRuns;
        const auto first = box.Snapshot();
        ResetRun();
        RunUpdate();
        ASSERT_FALSE(LoadFailed);
        EXPECT_TRUE(LastRun.unchanged);
        ASSERT_EQ(box.Snapshot(), first);
    }
    ResetRun();
    // Most rounds name each key once: the second law is no rare case.
    EXPECT_GT(secondRuns, rounds / 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip,
                         testing::Values(OneThread(), TwoThreads(), InPieces(5).OnOneThread(),
                                         InPieces(5).OnTwoThreads(), TwoThreads().WithWideOffsets(),
                                         InPieces(7).OnOneThread().WithWideOffsets()),
                         TestNameOf);

// The shapes that once lost a value: an empty value was written with one
// comma, so reading it back took the description for the value.
TEST(RoundTripShapes, EmptyValuesKeepBothCommas) {
    struct Case {
        const char* upd;
        const char* dat;
        const char* newDat;
    } const cases[] = {
        {"a,neu,Beschreibung\r\n", "a,,Beschreibung\r\n", "a,,Beschreibung\r\n"},
        {"b,,t\r\n", "", "b,,t\r\n"},
        {"c,,\r\n", "", "c,,\r\n"},
        {"c,x,\r\n", "c,\r\n", "c,,\r\n"},
        {"---,,d\r\n", "", "---,,d\r\n"},
        {"---,,\r\n", "", "---,\r\n"},
        {"---,v,\r\n", "", "---,v\r\n"},
        {"k\r\n", "k,\r\n", "k,\r\n"},
        {"k\r\n", "k,5\r\n", "k,5,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.upd) + " with " + c.dat);
        Sandbox box;
        ResetRun();
        Sandbox::Write("kqz.upd", c.upd);
        Sandbox::Write("kqz.dat", c.dat);
        RunUpdate();
        EXPECT_EQ(Sandbox::Read("kqz.dat"), c.newDat);
        // A file already in this form is up to date, for the dry run too:
        // nothing is written.
        const auto first = box.Snapshot();
        for (const RunMode mode : {RunMode::DryRun, RunMode::Update}) {
            ResetRun();
            RunUpdate(mode);
            EXPECT_TRUE(LastRun.unchanged);
            EXPECT_EQ(box.Snapshot(), first);
        }
    }
    ResetRun();
}

}  // namespace
