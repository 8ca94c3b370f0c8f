// Every Windows call of the file layer goes through its named table
// (Calls_win32.h), so a test fails any of them by name with any
// GetLastError code, at any point of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Update.h"
#include "framework/core/Errors.h"
#include "framework/files/Calls_win32.h"
#include "tests/CallTable.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"

namespace {

const std::string& kUpd = SmallRun::upd;
const std::string& kDat = SmallRun::dat;

using Table = CallTable<Win32Call, DWORD, SetWin32CallHook>;
constexpr auto ExpectCause = &Table::ExpectCause;

TEST(Win32Calls, NamesAreFoundBothWays) {
    for (int i = 0; i < static_cast<int>(Win32Call::count); ++i) {
        const auto call = static_cast<Win32Call>(i);
        EXPECT_EQ(CallNamed(NameOf(call)), call) << NameOf(call);
    }
    EXPECT_EQ(CallNamed("no-such-call"), Win32Call::count);
}

// Each call of a run failed in turn by name (Table::EachCallFailedInTurn).
// The data file read whole, and in pieces of 5 bytes (looked through, then
// read again at offsets from the handle kept, its backup written from those
// reads).
TEST(Win32Calls, EveryCallOfARunFailedInTurn) {
    std::vector<std::ptrdiff_t> reads;
    ForEachRunWay({Whole(), InPieces(5)}, [&](const RunWay&) {
        Sandbox box;
        const DWORD error = ERROR_IO_DEVICE;  // no other program's hold: not waited for
        const std::vector<Win32Call> calls = Table::EachCallFailedInTurn(error, [](Win32Call) { return true; });
        reads.push_back(std::count(calls.begin(), calls.end(), Win32Call::ReadFile));
    });
    // In pieces the file is looked through and read again, 5 bytes a call.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_GT(reads[1], reads[0] + 4);
}

// The steps of the writing side, one code each: the error that reaches the
// user keeps the step, the code and the file.
TEST(Win32Calls, TheCauseKeepsTheStepAndTheCode) {
    struct Case {
        const char* call;
        int nth;
        DWORD error;
        FileOp op;
        const char* file;
    };
    const Case cases[] = {
        {"MoveFileExA", 1, ERROR_NOT_SAME_DEVICE, FileOp::Rename, "kqz.dat.old"},
        {"MoveFileExA", 2, ERROR_WRITE_PROTECT, FileOp::Rename, "kqz.dat"},
        {"WriteFile", 1, ERROR_DISK_FULL, FileOp::Write, "kqz.dat.old"},
        {"FlushFileBuffers", 2, ERROR_IO_DEVICE, FileOp::Flush, "kqz.dat"},
        {"CloseHandle", 1, ERROR_IO_DEVICE, FileOp::Flush, "kqz.dat.old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        Sandbox box;
        Sandbox::Write("kqz.dat", kDat);
        Sandbox::Write("kqz.upd", kUpd);
        // Counted from the first write-side call: the reads may run on two threads.
        auto writing = std::make_shared<std::atomic<bool>>(false);
        auto seen = std::make_shared<std::atomic<int>>(0);
        const Win32Call which = CallNamed(c.call);
        ExpectCause(
            [=](Win32Call call) -> DWORD {
                if (call == Win32Call::WriteFile) *writing = true;
                return *writing && call == which && ++*seen == c.nth ? c.error : 0;
            },
            c.op, static_cast<long>(c.error), c.file);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), kDat);
        // kqz.upd and kqz.dat, and the backup where kqz.dat's own replace failed.
        EXPECT_EQ(box.Snapshot().size(), c.file == std::string("kqz.dat") ? 3u : 2u);
    }
    ResetRun();
}

}  // namespace
