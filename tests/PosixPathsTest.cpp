// The file judged is the file used: every call of the POSIX file layer
// goes through its named table, so a test fails any of them, or moves the
// world between two of them, at any point of a run.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Update.h"
#include "framework/files/Calls_posix.h"
#include "framework/files/Files.h"
#include "tests/AsUser_posix.h"
#include "tests/CallTable.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

const std::string& kUpd = SmallRun::upd;
const std::string& kDat = SmallRun::dat;

using Table = CallTable<PosixCall, int, SetPosixCallHook>;
using Hooked = Table::Hooked;
constexpr auto CallsOfARun = &Table::CallsOfARun;
constexpr auto FailNth = &Table::FailNth;
constexpr auto ExpectCause = &Table::ExpectCause;

TEST(PosixCalls, NamesAreFoundBothWays) {
    for (int i = 0; i < static_cast<int>(PosixCall::count); ++i) {
        const auto call = static_cast<PosixCall>(i);
        EXPECT_EQ(CallNamed(NameOf(call)), call) << NameOf(call);
    }
    EXPECT_EQ(CallNamed("no-such-call"), PosixCall::count);
}

// Each call of a run failed in turn by name (Table::EachCallFailedInTurn).
// The data file read whole, and in pieces of 5 bytes (looked through, then
// read again in two halves), where only its reads and looks are new.
TEST(PosixCalls, EveryCallOfARunFailedInTurn) {
    ForEachRunWay({Whole(), InPieces(5)}, [](const RunWay& way) {
        Sandbox box;
        Table::EachCallFailedInTurn(EIO, [&way](PosixCall c) {
            return way.pieces == 0 || c == PosixCall::read || c == PosixCall::pread || c == PosixCall::fstat;
        });
    });
}

TEST(PosixCalls, TheCauseKeepsTheStepAndTheCode) {
    struct Case {
        const char* call;
        int nth;
        int error;
        FileOp op;
        const char* file;
    };
    const Case cases[] = {
        {"renameat", 1, EXDEV, FileOp::Rename, "kqz.dat.old"},
        {"renameat", 2, EBUSY, FileOp::Rename, "kqz.dat"},
        {"write", 1, ENOSPC, FileOp::Write, "kqz.dat.old"},
        {"fsync", 1, EIO, FileOp::Flush, "kqz.dat.old"},
        {"fchmod", 1, EPERM, FileOp::Rights, "kqz.dat.old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        Sandbox box;
        Sandbox::Write("kqz.dat", kDat);
        Sandbox::Write("kqz.upd", kUpd);
        ExpectCause(FailNth(CallNamed(c.call), c.nth, c.error), c.op, c.error, c.file);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), kDat);
    }
}

void Exchange(const char* a, const char* b) {
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE), 0) << errno;
}

// Root runs the tool in another user's folder, where kqz.dat is that user's
// link to their own sub/x. Between any two calls of the run, the user
// exchanges `sub` with `subL`, their link to a folder only root may enter
// whose x only root may read, and exchanges them back after that call or
// not at all. Whatever the point, root's secret never ends in a file that
// user may read, root's folder is never written, and the run either keeps
// to what it judged or stops.
TEST(PosixPaths, AFolderSwappedOnTheWayBetweenAnyTwoCalls) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Sandbox box;
    // As long as kqz.dat, with as many lines: a read of the wrong file is
    // not given away by its size.
    const std::string secret = "a,XYZ\r\nb,B\r\n";
    ASSERT_EQ(secret.size(), kDat.size());
    fs::create_directory("rootonly");
    Sandbox::Write("rootonly/x", secret);
    fs::permissions("rootonly/x", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions("rootonly", fs::perms::owner_all);
    fs::create_directory("pub");
    ASSERT_EQ(::chown("pub", kNobody, kNobody), 0);
    ASSERT_TRUE(AsUser(kNobody, [] {
        fs::create_directory("pub/sub");
        Sandbox::Write("pub/sub/x", kDat);
        Sandbox::Write("pub/kqz.upd", kUpd);
        fs::create_symlink("sub/x", "pub/kqz.dat");
        fs::create_symlink("../rootonly", "pub/subL");
    }));
    CurrentFolder in("pub");
    // The data file read whole, and in pieces of 5 bytes, read again later.
    ForEachRunWay({Whole(), InPieces(5)}, [&](const RunWay&) {
        ASSERT_TRUE(AsUser(kNobody, [] { Sandbox::Write("sub/x", kDat); }));
        std::vector<PosixCall> calls = CallsOfARun();
        for (std::size_t i = 0; i < 2 * calls.size(); ++i) {
            const std::size_t at = i / 2;
            const bool back = i % 2 == 1;  // for that one call only
            SCOPED_TRACE("exchanged before call " + std::to_string(at + 1) + " (" + NameOf(calls[at]) + ")" +
                         (back ? " and back after it" : ""));
            ASSERT_TRUE(AsUser(kNobody, [] { Sandbox::Write("sub/x", kDat); }));
            auto seen = std::make_shared<std::atomic<std::size_t>>(0);
            ResetRun();
            {
                Hooked h([&, seen](PosixCall) {
                    const std::size_t call = (*seen)++;
                    if (call == at || (back && call == at + 1)) Exchange("sub", "subL");
                    return 0;
                });
                try {
                    RunUpdate();
                } catch (const Exception&) {
                }
            }
            if (fs::is_symlink("sub")) Exchange("sub", "subL");
            EXPECT_EQ(Sandbox::Read("../rootonly/x"), secret);
            std::vector<std::string> inRoots;
            for (auto& e : fs::directory_iterator("../rootonly")) inRoots.push_back(e.path().filename().string());
            EXPECT_EQ(inRoots, std::vector<std::string>{"x"});
            for (const auto& e : fs::recursive_directory_iterator(".")) {
                if (e.is_regular_file()) {
                    EXPECT_EQ(Sandbox::Read(e.path().string()).find("XYZ"), std::string::npos) << e.path();
                }
            }
        }
    });
}

// Whether this file system gives read leases (not over NFS, nor where they
// are switched off): where not, only the stamps guard the data file.
bool LeasesHere() {
    Sandbox::Write("probe", "p");
    const int fd = ::open("probe", O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) ::close(fd);
    fs::remove("probe");
    return leased;
}

// A program that has kqz.dat open for writing and is part-way through its
// save when the run starts: the run waits for it to let go and takes the
// whole save.
TEST(PosixLease, ASaveUnderWayIsWaitedFor) {
    Sandbox box;
    if (!LeasesHere()) GTEST_SKIP() << "no leases on this file system";
    Sandbox::Write("kqz.upd", kUpd);
    const std::string save = "a,SAVED\r\nb,ALSO\r\n";
    const int fd = ::open("kqz.dat", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, save.data(), 4), 4);  // half
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!::write(fd, save.data() + 4, save.size() - 4);
        ::close(fd);
    });
    ResetRun();
    RunUpdate();
    rest.join();
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,SAVED,x\r\nb,ALSO,y\r\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), save);
}

// A program that holds kqz.dat locked for itself (flock) while it saves,
// opened only to read: the run waits for the lock, then reads the save.
TEST(PosixLease, ASaveUnderAnExclusiveLockIsWaitedFor) {
    Sandbox box;
    Sandbox::Write("kqz.upd", kUpd);
    Sandbox::Write("kqz.dat", kDat);
    const int fd = ::open("kqz.dat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::thread save([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Sandbox::Write("kqz.dat", "a,SAVED\r\nb,B\r\n");
        ::close(fd);
    });
    ResetRun();
    RunUpdate();
    save.join();
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,SAVED,x\r\nb,B,y\r\n");
}

// A program that opens kqz.dat for writing during the run, and has written
// nothing yet when the run would swap the new file in: the run lets it go
// at once, starts again, and waits for its save.
TEST(PosixLease, AWriterThatOpensDuringTheRunKeepsItsSave) {
    Sandbox box;
    if (!LeasesHere()) GTEST_SKIP() << "no leases on this file system";
    Sandbox::Write("kqz.dat", kDat);
    Sandbox::Write("kqz.upd", kUpd);
    static int writer = -1;
    static std::thread* later = nullptr;
    SetBeforeRenameHook([](const std::string& name) {
        if (name != "kqz.dat" || writer >= 0) return;
        writer = ::open("kqz.dat", O_WRONLY | O_CLOEXEC);
        later = new std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string save = "a,LATER\r\nb,B\r\n";
            (void)!::ftruncate(writer, 0);
            (void)!::pwrite(writer, save.data(), save.size(), 0);
            ::close(writer);
        });
    });
    ResetRun();
    RunUpdate();
    SetBeforeRenameHook(nullptr);
    ASSERT_NE(later, nullptr);
    later->join();
    delete later;
    later = nullptr;
    writer = -1;
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,LATER,x\r\nb,B,y\r\n");
}

}  // namespace
