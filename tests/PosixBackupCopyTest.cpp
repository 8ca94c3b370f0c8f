// The backup of a big data file is copied by the system from the file as
// read (copy_file_range, else a read/write loop), never through memory; its
// failures name kqz.dat.old with the step and the code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Files.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"

namespace {

const std::string kUpd = "key000001,u,d\r\nneu,n,e\r\n";
const std::string kNew = "key000001,value1,d\r\nneu,n,e\r\n";
const std::string kOldBackup = "from the run before\r\n";

// A data file beyond the bytes kept for the check before the swap (over
// 5 MB with either line end), its lines ended by `end`.
std::string BigData(const std::string& end) {
    std::string text;
    for (int i = 0; i < 300000; ++i) {
        const std::string n = std::to_string(i);
        text += "key" + std::string(6 - n.size(), '0') + n + ",value" + n + end;
    }
    EXPECT_GT(text.size(), kComparedBytesUpTo);
    return text;
}

class Hooked {
public:
    explicit Hooked(PosixCallHook hook) { SetPosixCallHook(std::move(hook)); }
    ~Hooked() { SetPosixCallHook({}); }
    Hooked(const Hooked&) = delete;
    Hooked& operator=(const Hooked&) = delete;
};

// Every copy_file_range fails with `copyError` (0: none); the n-th call
// `then` (counted from 1) with `thenError`. Counts the calls of each.
struct Faults {
    int copyError = 0;
    PosixCall then = PosixCall::count;
    int nth = 0;
    int thenError = 0;
    std::shared_ptr<std::atomic<int>> copies = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> thens = std::make_shared<std::atomic<int>>(0);

    PosixCallHook Hook() const {
        return [f = *this](PosixCall c) {
            if (c == PosixCall::copy_file_range) {
                ++*f.copies;
                return f.copyError;
            }
            return c == f.then && ++*f.thens == f.nth ? f.thenError : 0;
        };
    }
};

void Prepare(const std::string& data) {
    Sandbox::Write("kqz.dat", data);
    Sandbox::Write("kqz.upd", kUpd);
    Sandbox::Write("kqz.dat.old", kOldBackup);
    ResetRun();
}

// In its written form (CR LF lines) the data file is copied as it stands;
// in any other form its lines are written in that form, as always.
TEST(PosixBackupCopy, TheBackupIsTheDataFileAsRead) {
    struct Case {
        const char* end;
        const char* backupEnd;
        bool copied;
    };
    for (const Case c : {Case{"\r\n", "\r\n", true}, Case{"\n", "\r\n", false}}) {
        SCOPED_TRACE(c.copied ? "CR LF" : "LF");
        Sandbox box;
        Prepare(BigData(c.end));
        Faults f;
        {
            Hooked h(f.Hook());
            RunUpdate();
        }
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(*f.copies > 0, c.copied);
        EXPECT_TRUE(Sandbox::Read("kqz.dat.old") == BigData(c.backupEnd));
        EXPECT_EQ(Sandbox::Read("kqz.dat"), kNew);
    }
}

// Where the kernel gives no copy between the two files, a read/write loop
// makes the same backup.
TEST(PosixBackupCopy, NoKernelCopyFallsBackToReadAndWrite) {
    for (const int error : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        Sandbox box;
        const std::string data = BigData("\r\n");
        Prepare(data);
        Faults f{.copyError = error, .then = PosixCall::pread};
        {
            Hooked h(f.Hook());
            RunUpdate();
        }
        EXPECT_FALSE(LoadFailed);
        EXPECT_GT(*f.thens, 0);
        EXPECT_TRUE(Sandbox::Read("kqz.dat.old") == data);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), kNew);
    }
}

// A copy that fails names the backup, the step and the code; both files
// stay as they were, no temporary file is left.
TEST(PosixBackupCopy, AFailedCopyNamesTheBackupWithItsStepAndCode) {
    struct Case {
        Faults faults;
        FileOp op;
        int code;
    };
    const Case cases[] = {
        {{.copyError = EIO}, FileOp::Write, EIO},
        {{.copyError = ENOSPC}, FileOp::Write, ENOSPC},
        {{.copyError = EXDEV, .then = PosixCall::pread, .nth = 2, .thenError = EIO}, FileOp::Read, EIO},
        {{.copyError = ENOSYS, .then = PosixCall::write, .nth = 1, .thenError = ENOSPC}, FileOp::Write, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.faults.copyError) + " then " + NameOf(c.faults.then));
        Sandbox box;
        const std::string data = BigData("\r\n");
        Prepare(data);
        try {
            Hooked h(c.faults.Hook());
            RunUpdate();
            ADD_FAILURE() << "the run went through";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Cause().file, "kqz.dat.old") << e.Message();
            EXPECT_EQ(e.Cause().op, c.op);
            EXPECT_EQ(e.Cause().code, c.code);
        }
        EXPECT_TRUE(Sandbox::Read("kqz.dat") == data);
        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), kOldBackup);
        EXPECT_FALSE(Sandbox::Exists("kqz.dat.old.kqe-tmp"));
    }
}

// A backup written without the source's read takes the rights of the
// source as it stands: a source that cannot be opened for them is that
// file's open error, naming it, and the older backup stays.
TEST(PosixBackupCopy, ASourceThatCannotBeOpenedForItsRightsIsNamed) {
    struct Case {
        const char* name;
        std::function<void()> make;  // what stands at kqz.dat
        long code;
        Refusal refusal;
    };
    const Case cases[] = {
        {"missing", [] {}, ENOENT, Refusal::None},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("kqz.dat", 0600), 0); }, 0, Refusal::NotAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Sandbox::Write("kqz.dat.old", kOldBackup);
        c.make();
        try {
            WriteLines("kqz.dat.old", ListOf({"old"}), {.backupOf = "kqz.dat"});
            ADD_FAILURE() << "the backup was written";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(ExceptionReportText(e), "Datei kqz.dat kann nicht geöffnet werden.");
            EXPECT_EQ(e.Cause().file, "kqz.dat");
            EXPECT_EQ(e.Cause().op, FileOp::Open);
            EXPECT_EQ(e.Cause().code, c.code);
            EXPECT_EQ(e.Cause().refusal, c.refusal);
        }
        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), kOldBackup);
        EXPECT_FALSE(Sandbox::Exists("kqz.dat.old.kqe-tmp"));
    }
}

// Another program that writes kqz.dat while it is copied: that copy never
// becomes the backup. Every run meets such a write here, so the last one
// reports the change; the older backup and the other program's file stay.
TEST(PosixBackupCopy, AWriteDuringTheCopyStaysOutOfTheBackup) {
    Sandbox box;
    const std::string data = BigData("\r\n");
    Prepare(data);
    const std::string more = "more,1\r\n";
    auto writes = std::make_shared<std::atomic<int>>(0);
    try {
        Hooked h([&more, writes](PosixCall c) {
            if (c != PosixCall::copy_file_range) return 0;
            const int fd = ::open("kqz.dat", O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0 && ::write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size())) ++*writes;
            if (fd >= 0) ::close(fd);
            return 0;
        });
        RunUpdate();
        ADD_FAILURE() << "the run went through";
    } catch (const EFChangedError& e) {
        EXPECT_EQ(e.Cause().file, "kqz.dat");
    }
    EXPECT_EQ(*writes, 3);  // one a run
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), kOldBackup);
    EXPECT_TRUE(Sandbox::Read("kqz.dat") == data + more + more + more);
    EXPECT_FALSE(Sandbox::Exists("kqz.dat.old.kqe-tmp"));
}

// A big kqz.dat is looked through, then read again in pieces once the
// update is indexed. Another program that appends to it in between is
// noticed (its lease breaks): the run goes again on the file as it now
// stands, and the backup holds the appended line.
TEST(PosixBackupCopy, AWriteBetweenTheLookAndTheMatchIsNoticed) {
    Sandbox box;
    const PiecesScope pieces(8);
    const std::string data = "key000001,value1\r\nalt,1\r\n";
    const std::string more = "mehr,2\r\n";
    Sandbox::Write("kqz.upd", kUpd);
    Sandbox::Write("kqz.dat", data);
    ResetRun();
    auto writes = std::make_shared<std::atomic<int>>(0);
    {
        Hooked h([&more, writes](PosixCall c) {
            if (c != PosixCall::pread || *writes > 0) return 0;
            const int fd = ::open("kqz.dat", O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0 && ::write(fd, more.data(), more.size()) == static_cast<ssize_t>(more.size())) ++*writes;
            if (fd >= 0) ::close(fd);
            return 0;
        });
        RunUpdate();
    }
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(*writes, 1);
    EXPECT_EQ(LastRun.dropped, 2u);  // "alt" and "mehr": the run that went through read both
    EXPECT_EQ(Sandbox::Read("kqz.dat"), kNew);
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), data + more);
}

}  // namespace
