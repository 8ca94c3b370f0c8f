// A close() that fails and keeps the descriptor open, as a fault injected
// below the program does. Its own test program: it replaces libc's close().
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "framework/files/Files.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {
int failingCloses = 0;     // how many of the next close() calls fail
std::string failingName;    // only of descriptors whose file name ends so
std::vector<int> keptOpen;  // descriptors whose close "failed"

int RealClose(int fd) { return static_cast<int>(::syscall(SYS_close, fd)); }

bool NameEndsWith(int fd, const std::string& end) {
    if (end.empty()) return true;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string().ends_with(end);
}

// Closes what the failed calls kept, so each case starts clean.
struct CloseFaults {
    explicit CloseFaults(int n, std::string name = {}) {
        failingCloses = n;
        failingName = std::move(name);
    }
    ~CloseFaults() {
        failingCloses = 0;
        failingName.clear();
        for (int fd : keptOpen) RealClose(fd);
        keptOpen.clear();
    }
    CloseFaults(const CloseFaults&) = delete;
    CloseFaults& operator=(const CloseFaults&) = delete;
};
}  // namespace

extern "C" int close(int fd) {
    if (failingCloses > 0 && NameEndsWith(fd, failingName)) {
        --failingCloses;
        keptOpen.push_back(fd);
        errno = EIO;
        return -1;
    }
    return RealClose(fd);
}

namespace {

TEST(CloseFailure, InputKeptOpenDoesNotLockOutItsOwnRewrite) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "a,1\n");
    Sandbox::Write("kqz.upd", "a,x,t\r\nb,y,u\r\n");
    ResetRun();
    {
        CloseFaults fault(1);  // the close after reading kqz.dat
        RunUpdate();
        EXPECT_EQ(keptOpen.size(), 1u);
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
        // The temporary file, renamed: the old file's name now ends in " (deleted)".
        CloseFaults fault(1, "/kqz.dat");
        EXPECT_THROW(WriteLines("kqz.dat", list), EWriteError);
    }
    // Flushed and renamed before the close: the new content is whole.
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
}

}  // namespace
