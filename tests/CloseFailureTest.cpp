// A close() that fails and keeps the descriptor open, as a fault below the
// program does: made through the call table, which every close of the file
// layer passes.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Files.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

std::set<int> OpenFds() {
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
    return fds;
}

// After the first call `after` (count: from the start), `passing` closes
// go through and the next one fails with EIO, keeping its descriptor.
// Closes what the failed call kept, so each case starts clean.
class CloseFaults {
public:
    CloseFaults(PosixCall after, int passing) : before_(OpenFds()) {
        auto seen = std::make_shared<bool>(after == PosixCall::count);
        auto passed = std::make_shared<int>(0);
        auto failed = failed_;
        SetPosixCallHook([=](PosixCall c) {
            if (c == after) *seen = true;
            if (c != PosixCall::close || !*seen || *failed > 0 || (*passed)++ < passing) return 0;
            ++*failed;
            return EIO;
        });
    }
    ~CloseFaults() {
        SetPosixCallHook({});
        for (int fd : KeptOpen()) ::close(fd);
    }
    CloseFaults(const CloseFaults&) = delete;
    CloseFaults& operator=(const CloseFaults&) = delete;

    int Failed() const { return *failed_; }
    // The descriptors open now that were not before: those kept.
    std::set<int> KeptOpen() const {
        std::set<int> kept;
        for (int fd : OpenFds())
            if (!before_.count(fd)) kept.insert(fd);
        return kept;
    }

private:
    std::set<int> before_;
    std::shared_ptr<int> failed_ = std::make_shared<int>(0);
};

TEST(CloseFailure, InputKeptOpenDoesNotLockOutItsOwnRewrite) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "a,1\n");
    Sandbox::Write("kqz.upd", "a,x,t\r\nb,y,u\r\n");
    ResetRun();
    {
        CloseFaults fault(PosixCall::count, 0);  // the first close of the run, after the reads
        RunUpdate();
        EXPECT_EQ(fault.Failed(), 1);
        EXPECT_EQ(fault.KeptOpen().size(), 1u);
    }
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,1,t\r\nb,y,u\r\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "a,1\r\n");
}

TEST(CloseFailure, TemporaryFileCloseFailingAfterTheRenameIsAWriteError) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old\r\n");
    const TStringList list = ListOf({"new"});
    {
        // The temporary file's, renamed: the old file's descriptor goes first.
        CloseFaults fault(PosixCall::renameat, 1);
        try {
            WriteLines("kqz.dat", list);
            ADD_FAILURE() << "the close's failure went unseen";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Cause().op, FileOp::Flush);
            EXPECT_EQ(e.Cause().code, EIO);
        }
        EXPECT_EQ(fault.Failed(), 1);
    }
    // Flushed and renamed before the close: the new content is whole.
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
}

}  // namespace
