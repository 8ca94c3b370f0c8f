// The run on one thread and on two agrees with the first design's linear
// scan, on random files of tricky keys, in each user locale.
#include <gtest/gtest.h>

#include <random>

#include "engine/LineFiles.h"
#include "reference/ScanMerge.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"
#include "tests/TrickyKeys.h"

namespace {

// On one thread, and with every run on two: the index made beside the
// backup, the data lines matched in two parts.
class LinearScan : public testing::TestWithParam<RunWay> {};

TEST_P(LinearScan, RunUpdateMatchesLinearScanOnRandomFiles) {
    const auto& keys = TrickyKeys();
    std::mt19937 rng(20261215);
    auto pick = [&] { return keys[rng() % keys.size()]; };
    Sandbox box;
    const RunWayScope way(GetParam());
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

INSTANTIATE_TEST_SUITE_P(KeyIndex, LinearScan, testing::Values(OneThread(), TwoThreads()), TestNameOf);

}  // namespace
