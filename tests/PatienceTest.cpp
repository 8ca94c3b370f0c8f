// A wait on a held file is said once it lasts: not for a short hold, once
// for a long one, naming the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/files/Patience.h"
#include "framework/files/Waiting.h"

namespace {

std::vector<std::string> said;

TEST(Patience, AWaitPastASecondIsAnnouncedOnceNamingTheFile) {
    said.clear();
    SetLongWaitHook([](const std::string& file, bool anotherRun) { said.push_back(file + (anotherRun ? "+run" : "")); });
    Patience patience("kqz.dat");
    // Pauses of 50, 100, 200 and 400 ms: under a second, nothing said.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(patience.Again(true));
    EXPECT_TRUE(said.empty());
    // The next passes it: said once, however long it goes on.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(patience.Again(true));
    EXPECT_EQ(said, std::vector<std::string>{"kqz.dat"});
    // Another run's hold is told as such; a failure that is no hold is not waited for.
    said.clear();
    Patience run("kqz.dat", true);
    EXPECT_FALSE(run.Again(false));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.Again(true));
    EXPECT_EQ(said, std::vector<std::string>{"kqz.dat+run"});
    SetLongWaitHook(nullptr);
}

}  // namespace
