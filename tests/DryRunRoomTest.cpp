// The dry run looks, without writing, at what the update's writes would
// meet: the folder's rights to make the temporary files, free space, the
// file-size limit. It raises what the update would raise, or says what it
// could not look at.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/Update.h"
#include "framework/files/Calls_posix.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"

namespace {

class DryRunRoom : public testing::Test {
protected:
    void SetUp() override {
        ResetRun();
        Sandbox::Write("kqz.upd", "k,2,a\r\nneu,3,b\r\n");
        Sandbox::Write("kqz.dat", "k,1,x\r\n");
        before_ = box_.Snapshot();
    }
    void TearDown() override {
        SetPosixCallHook(nullptr);
        ResetRun();
    }
    // The dry run's error: its headline and cause; none where it went through.
    std::string DryRun(ErrorCause& cause) {
        try {
            RunUpdate(RunMode::DryRun);
        } catch (const Exception& e) {
            cause = e.Cause();
            return e.Message();
        }
        return "";
    }
    Sandbox box_;
    std::map<std::string, std::string> before_;
};

TEST_F(DryRunRoom, WhatTheWritesWouldMeetIsRaisedAsTheUpdateWould) {
    struct Case {
        const char* what;
        PosixCall call;
        int error;
        const char* message;
        FileOp op;
    };
    const Case cases[] = {
        {"no right to make a file in the folder", PosixCall::faccessat, EACCES,
         "Datei kqz.dat.old kann nicht erstellt werden", FileOp::Create},
        {"a read-only file system", PosixCall::faccessat, EROFS, "Datei kqz.dat.old kann nicht erstellt werden",
         FileOp::Create},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetRun();
        const PosixCall call = c.call;
        const int error = c.error;
        SetPosixCallHook([call, error](PosixCall made) { return made == call ? error : 0; });
        ErrorCause cause;
        EXPECT_EQ(DryRun(cause), c.message);
        SetPosixCallHook(nullptr);
        EXPECT_EQ(cause.op, c.op);
        EXPECT_EQ(cause.code, c.error);
        EXPECT_EQ(box_.Snapshot(), before_);
    }
}

TEST_F(DryRunRoom, AFileSizeLimitBelowTheNewFileIsTheWriteError) {
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const rlimit low{10, was.rlim_max};  // the backup fits, the new kqz.dat does not
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    ErrorCause cause;
    const std::string message = DryRun(cause);
    ::setrlimit(RLIMIT_FSIZE, &was);
    EXPECT_EQ(message, "Stream-Write-Fehler");
    EXPECT_EQ(cause.file, "kqz.dat");
    EXPECT_EQ(cause.code, EFBIG);
    EXPECT_EQ(box_.Snapshot(), before_);
}

// The backup ends every line in CR LF: a last line without a line end
// grows by two bytes, and the limit must be checked against that size,
// whether kqz.dat is held whole or read again in pieces.
TEST_F(DryRunRoom, TheBackupsSizeCountsTheLineEndItGains) {
    Sandbox::Write("kqz.dat", "k,1,x");  // backed up as "k,1,x\r\n": 7 bytes
    struct Case {
        rlim_t limit;
        const char* file;  // the first that would not fit
    };
    ForEachRunWay({Whole(), InPieces(3)}, [&](const RunWay&) {
        for (const Case c : {Case{6, "kqz.dat.old"}, Case{7, "kqz.dat"}}) {
            SCOPED_TRACE("limit " + std::to_string(c.limit));
            ResetRun();
            rlimit was{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
            const rlimit low{c.limit, was.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
            ErrorCause cause;
            const std::string message = DryRun(cause);
            ::setrlimit(RLIMIT_FSIZE, &was);
            EXPECT_EQ(message, "Stream-Write-Fehler");
            EXPECT_EQ(cause.file, c.file);
            EXPECT_EQ(cause.code, EFBIG);
        }
    });
}

TEST_F(DryRunRoom, WhatCouldNotBeLookedAtIsSaid) {
    SetPosixCallHook([](PosixCall made) { return made == PosixCall::fstatvfs ? ENOSYS : 0; });
    ErrorCause cause;
    EXPECT_EQ(DryRun(cause), "");
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(LastRun.unchecked, (std::vector<std::string>{"freier Platz für kqz.dat.old (Systemfehler 38)",
                                                           "freier Platz für kqz.dat (Systemfehler 38)"}));
    // Looked at, nothing is said.
    SetPosixCallHook(nullptr);
    ResetRun();
    EXPECT_EQ(DryRun(cause), "");
    EXPECT_TRUE(LastRun.unchecked.empty());
    EXPECT_EQ(box_.Snapshot(), before_);
}

}  // namespace
