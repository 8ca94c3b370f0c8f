// Locks, rights and links as only a POSIX system has them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "engine/Update.h"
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

// A listening Unix socket bound to a name in the current folder.
class SocketFile {
public:
    explicit SocketFile(const char* name) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
    }
    ~SocketFile() { ::close(fd_); }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

private:
    int fd_;
};

// Inputs that are not regular files cannot be read as files: at once, with
// the load failure, and nothing is written (a FIFO without a writer used to
// hang the open, a device to be read until memory ran out).
TEST(PosixFiles, OnlyRegularFilesAreReadAsInputs) {
    struct Case {
        const char* name;
        std::function<void(const char*)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const char* n) { ASSERT_EQ(::mkfifo(n, 0644), 0); }},
        {"link to /dev/zero", [](const char* n) { fs::create_symlink("/dev/zero", n); }},
        {"link to /dev/urandom", [](const char* n) { fs::create_symlink("/dev/urandom", n); }},
        {"folder", [](const char* n) { fs::create_directory(n); }},
        {"socket", nullptr},
    };
    for (const char* input : {"kqz.upd", "kqz.dat"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " as " + input);
            Sandbox box;
            ResetRun();
            Sandbox::Write("kqz.dat", "k,1,a\r\n");
            Sandbox::Write("kqz.upd", "k,2,b\r\n");
            Sandbox::Write("kqz.dat.old", "previous");
            fs::remove(input);
            std::unique_ptr<SocketFile> socket;
            if (c.make) c.make(input);
            else socket = std::make_unique<SocketFile>(input);
            const auto before = box.Snapshot();
            RunUpdate();
            EXPECT_TRUE(LoadFailed);
            EXPECT_EQ(box.Snapshot(), before);
            TStringList list;
            EXPECT_THROW(ReadLines(input, list), EFOpenError);
        }
    }
    ResetRun();
}

// The temporary file is always a new file of our own. What stands at its
// name is removed first if it is a regular file no writer holds (a hard
// link there used to be written through, changing the other name's
// content); anything else stops the write with the create error.
TEST(PosixFiles, TemporaryNameIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void(const std::string& tmp)> make;
        bool replaced;
    };
    const std::string tmp = TempFileNameFor("kqz.dat");
    const Case cases[] = {
        {"hard link to another file", [](const std::string& t) { ASSERT_EQ(::link("other", t.c_str()), 0); }, true},
        {"read-only leftover", [](const std::string& t) {
             Sandbox::Write(t, "half");
             ASSERT_EQ(::chmod(t.c_str(), 0444), 0);
         }, true},
        {"symbolic link to another file", [](const std::string& t) { fs::create_symlink("other", t); }, false},
        {"folder", [](const std::string& t) { fs::create_directory(t); }, false},
        {"FIFO", [](const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        Sandbox::Write("other", "other file");
        c.make(tmp);
        if (c.replaced) {
            WriteLines("kqz.dat", ListOf({"new"}));
            EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
            EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        } else {
            EXPECT_THROW(WriteLines("kqz.dat", ListOf({"new"})), EFCreateError);
            EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
            EXPECT_TRUE(fs::exists(fs::symlink_status(tmp)));
        }
        EXPECT_EQ(Sandbox::Read("other"), "other file");
    }
}

}  // namespace
