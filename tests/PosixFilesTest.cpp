// Locks, rights and links as only a POSIX system has them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// Another holder of an advisory lock on a file (a separate open file).
class Locker {
public:
    Locker(const char* name, int op) : fd_(::open(name, O_RDONLY)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, op | LOCK_NB), 0);
    }
    ~Locker() { ::close(fd_); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    int fd_;
};

TEST(PosixFiles, ReplacedFileKeepsItsPermissionBits) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    ASSERT_EQ(::chmod("kqz.dat", 0640), 0);
    WriteLines("kqz.dat", ListOf({"new"}));
    struct stat st;
    ASSERT_EQ(::stat("kqz.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
}

TEST(PosixFiles, NoWriteBitIsReadOnlyEvenForRoot) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    ASSERT_EQ(::chmod("kqz.dat", 0444), 0);
    EXPECT_THROW(WriteLines("kqz.dat", ListOf({"new"})), EFCreateError);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
}

TEST(PosixFiles, LockedTargetRaisesCreateError) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    {
        Locker reader("kqz.dat", LOCK_SH);
        try {
            WriteLines("kqz.dat", ListOf({"new"}));
            FAIL() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Datei kqz.dat kann nicht erstellt werden");
        }
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
    }
    WriteLines("kqz.dat", ListOf({"new"}));  // free again
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
}

TEST(PosixFiles, WriterLockRefusesReading) {
    Sandbox box;
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Locker writer("kqz.upd", LOCK_EX);
    TStringList list;
    EXPECT_THROW(ReadLines("kqz.upd", list), EFOpenError);
}

TEST(PosixFiles, SymlinkStaysAndItsTargetIsReplaced) {
    Sandbox box;
    fs::create_directory("real");
    Sandbox::Write("real/data.txt", "old");
    fs::create_symlink("real/data.txt", "kqz.dat");
    WriteLines("kqz.dat", ListOf({"new"}));
    EXPECT_TRUE(fs::is_symlink("kqz.dat"));
    EXPECT_EQ(Sandbox::Read("real/data.txt"), "new\r\n");
    EXPECT_FALSE(Sandbox::Exists("real/" + TempFileNameFor("data.txt")));
}

TEST(PosixFiles, ReadOnlyFolderRaisesCreateError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
    Sandbox box;
    fs::create_directory("ro");
    Sandbox::Write("ro/kqz.dat", "old");
    ASSERT_EQ(::chmod("ro", 0555), 0);
    EXPECT_THROW(WriteLines("ro/kqz.dat", ListOf({"new"})), EFCreateError);
    EXPECT_EQ(Sandbox::Read("ro/kqz.dat"), "old");
}

}  // namespace
