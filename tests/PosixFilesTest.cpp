// Locks, rights and links as only a POSIX system has them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/files/Files.h"
#include "framework/files/Handles_posix.h"
#include "tests/AccessList_posix.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"
#include "tests/TemporaryName.h"

namespace fs = std::filesystem;

namespace {

// Another holder of an advisory lock on a file (a separate open file).
class Locker {
public:
    Locker(const char* name, int op) : fd_(::open(name, O_RDONLY)) {
        EXPECT_GE(fd_.get(), 0);
        EXPECT_EQ(::flock(fd_.get(), op | LOCK_NB), 0);
    }

private:
    UniqueFd fd_;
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

// A link is followed only when it is ours or its owner owns what it points
// to, in any folder: another user may plant one wherever they may write,
// sticky or not. Root planted it as another user here (a planted link used
// to be written through in a folder that is not sticky, and in a sticky one
// if the folder's owner had made it).
TEST(PosixFiles, PlantedLinksAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant links as another user";
    constexpr uid_t kOther = 4242;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        const char* target;  // of the link pub/kqz.dat, or of pub/dir with "../real"
        bool followed;       // for reading and for writing
        uid_t targetOwner = 0;
    };
    const Case cases[] = {
        {"another user's link in a sticky folder all may write", 01777, 0, kOther, "../real/data.txt", false},
        {"the same, dangling", 01777, 0, kOther, "../real/none.txt", false},
        {"a folder link on the way", 01777, 0, kOther, "../real", false},
        {"our own link", 01777, 0, 0, "../real/data.txt", true},
        {"the folder owner's link", 01777, kOther, kOther, "../real/data.txt", false},
        {"not sticky", 0777, 0, kOther, "../real/data.txt", false},
        {"sticky, others may not write", 01775, 0, kOther, "../real/data.txt", false},
        {"another user's link to their own file", 0777, 0, kOther, "../real/data.txt", true, kOther},
        {"the same in a sticky folder", 01777, 0, kOther, "../real/data.txt", true, kOther},
        {"their own folder on the way", 0777, 0, kOther, "../real", true, kOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        fs::create_directory("real");
        fs::create_directory("pub");
        Sandbox::Write("real/data.txt", "private");
        ASSERT_EQ(::chown("real", c.targetOwner, c.targetOwner), 0);
        ASSERT_EQ(::chown("real/data.txt", c.targetOwner, c.targetOwner), 0);
        // Through a folder link, the name leads on into it.
        const bool viaFolder = std::string(c.target) == "../real";
        const std::string link = viaFolder ? "pub/dir" : "pub/kqz.dat";
        const std::string name = viaFolder ? "pub/dir/data.txt" : link;
        fs::create_symlink(c.target, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown("pub", c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod("pub", c.folderMode), 0);
        TStringList list;
        if (c.followed) {
            EXPECT_NO_THROW(ReadLines(name, list));
            WriteLines(name, ListOf({"new"}));
            EXPECT_EQ(Sandbox::Read("real/data.txt"), "new\r\n");
        } else {
            EXPECT_THROW(ReadLines(name, list), EFOpenError);
            EXPECT_THROW(WriteLines(name, ListOf({"new"})), EFCreateError);
            EXPECT_EQ(Sandbox::Read("real/data.txt"), "private");
            EXPECT_FALSE(Sandbox::Exists("real/none.txt"));
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(Sandbox::SnapshotOf("real").size() == 1);  // no temporary file left
    }
}

// A replaced file keeps its access list and its user attributes, as cp -a
// keeps them (both used to be dropped: nobody lost the read right, the
// owning group gained read and write). A new backup takes kqz.dat's mode
// and access list, not its user attributes; it used to be made 0644 by the
// umask, showing private lines to everyone.
TEST(PosixFiles, RightsAndAttributesAreKept) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    ASSERT_EQ(::chmod("kqz.dat", 0600), 0);
    const std::string acl = AccessList({{kUserObj, 6, kNoId}, {kUser, 6, 65534}, {kGroupObj, 0, kNoId},
                                        {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    if (::setxattr("kqz.dat", kAclName, acl.data(), acl.size(), 0) != 0 ||
        ::setxattr("kqz.dat", "user.note", "hello", 5, 0) != 0)
        GTEST_SKIP() << "no access lists or user attributes on " << box.Dir();
    const mode_t oldMask = ::umask(022);
    WriteLines("kqz.dat.old", ListOf({"old"}), {.backupOf = "kqz.dat"});
    WriteLines("kqz.dat", ListOf({"new"}));
    ::umask(oldMask);
    struct stat st;
    for (const char* name : {"kqz.dat", "kqz.dat.old"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);  // the group bits are the mask
        EXPECT_EQ(Attribute(name, kAclName), acl);
    }
    EXPECT_EQ(Attribute("kqz.dat", "user.note"), "hello");
    EXPECT_EQ(Attribute("kqz.dat.old", "user.note"), std::nullopt);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
}

// The backup is never more open than the file whose lines it holds: new,
// it takes that file's mode (its owner always may read and write it); one
// already there loses the group and other rights that file lacks.
TEST(PosixFiles, BackupIsNeverMoreOpenThanItsSource) {
    struct Case {
        mode_t dat;
        std::optional<mode_t> backup;  // none: no backup yet
        mode_t want;
    };
    const Case cases[] = {{0600, std::nullopt, 0600}, {0640, std::nullopt, 0640}, {0444, std::nullopt, 0644},
                          {0600, 0644, 0600},          {0640, 0600, 0600},          {0644, 0664, 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dat) + " / " + std::to_string(c.backup.value_or(0)));
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        ASSERT_EQ(::chmod("kqz.dat", c.dat), 0);
        if (c.backup) {
            Sandbox::Write("kqz.dat.old", "older");
            ASSERT_EQ(::chmod("kqz.dat.old", *c.backup), 0);
        }
        const mode_t oldMask = ::umask(0);
        WriteLines("kqz.dat.old", ListOf({"old"}), {.backupOf = "kqz.dat"});
        ::umask(oldMask);
        struct stat st;
        ASSERT_EQ(::stat("kqz.dat.old", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want);
    }
}

// A folder's default access list would give a replacing file rights the
// old one never had: those go, the old file's mode stays.
TEST(PosixFiles, InheritedAccessListDoesNotOpenAReplacedFile) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    ASSERT_EQ(::chmod("kqz.dat", 0640), 0);
    const std::string inherit = AccessList({{kUserObj, 6, kNoId}, {kUser, 6, 65534}, {kGroupObj, 4, kNoId},
                                            {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    if (::setxattr(".", "system.posix_acl_default", inherit.data(), inherit.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on " << box.Dir();
    WriteLines("kqz.dat", ListOf({"new"}));
    struct stat st;
    ASSERT_EQ(::stat("kqz.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Attribute("kqz.dat", kAclName), std::nullopt);
}

// A listening Unix socket bound to a name in the current folder.
class SocketFile {
public:
    explicit SocketFile(const char* name) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", name);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_.get(), 1), 0);
    }

private:
    UniqueFd fd_;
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

// What stands at the temporary name, as only a POSIX system has it (the
// cases of every system: AtomicWriteTest.cpp). A read-only leftover is a
// regular file no writer holds, removed as any other; links and special
// files stop the write.
TEST(PosixFiles, TemporaryNameIsNeverWrittenThrough) {
    const TemporaryNameCase cases[] = {
        {"read-only leftover", "half", [](const std::string& t) -> std::shared_ptr<void> {
             EXPECT_EQ(::chmod(t.c_str(), 0444), 0);
             return nullptr;
         }, true},
        {"symbolic link to another file", nullptr, [](const std::string& t) -> std::shared_ptr<void> {
             fs::create_symlink("other", t);
             return nullptr;
         }, false},
        {"FIFO", nullptr, [](const std::string& t) -> std::shared_ptr<void> {
             EXPECT_EQ(::mkfifo(t.c_str(), 0644), 0);
             return nullptr;
         }, false},
    };
    for (const auto& c : cases) ExpectTemporaryName(c);
}

}  // namespace
