// The cause of a failure names the system call that failed, by its name in
// the call table, not only the step: one step (making the temporary file)
// stands for several calls.
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Files.h"
#include "tests/ListOf.h"
#include "tests/Sandbox.h"

namespace {

// The calls of one replace of kqz.dat, in order.
std::vector<PosixCall> CallsOfAReplace(const TStringList& list) {
    std::vector<PosixCall> calls;
    SetPosixCallHook([&](PosixCall c) {
        calls.push_back(c);
        return 0;
    });
    WriteLines("kqz.dat", list);
    SetPosixCallHook({});
    return calls;
}

// Each call of a replace failed in turn with EIO: a failure that keeps that
// code names that very call.
TEST(FailedCall, TheCauseNamesTheCallThatFailed) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old\r\n");
    const TStringList list = ListOf({"new"});
    const std::vector<PosixCall> calls = CallsOfAReplace(list);
    ASSERT_FALSE(calls.empty());
    std::map<FileOp, std::set<std::string>> named;  // the calls named at each step
    std::map<PosixCall, int> seen;
    for (const PosixCall c : calls) {
        const int nth = ++seen[c];
        SCOPED_TRACE(std::string(NameOf(c)) + " #" + std::to_string(nth));
        Sandbox::Write("kqz.dat", "old\r\n");
        auto count = std::make_shared<int>(0);
        SetPosixCallHook([=](PosixCall made) { return made == c && ++*count == nth ? EIO : 0; });
        try {
            WriteLines("kqz.dat", list);
        } catch (const Exception& e) {
            if (e.Cause().code == EIO) {
                EXPECT_STREQ(e.Cause().call, NameOf(c)) << e.Message();
                named[e.Cause().op].insert(e.Cause().call);
            }
        }
        SetPosixCallHook({});
    }
    // Making the temporary file: its open, its lock and the looks that it
    // is still ours.
    EXPECT_GE(named[FileOp::Create].size(), 3u);
    EXPECT_FALSE(named[FileOp::Rename].empty());
}

// Where no call failed with the cause's code, none is named.
TEST(FailedCall, ARuleOfOursNamesNoCall) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old\r\n");
    std::filesystem::permissions("kqz.dat", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    try {
        WriteLines("kqz.dat", ListOf({"new"}));
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Cause().refusal, Refusal::ReadOnly);
        EXPECT_STREQ(e.Cause().call, "");
    }
}

}  // namespace
