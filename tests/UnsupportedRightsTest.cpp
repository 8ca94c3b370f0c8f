// File systems that keep no modes, owners or attributes (FAT and exFAT over
// FUSE): the calls that would keep them answer "not supported", and the
// run goes on where that lets no one in whom the rights shut out. Its own
// test program: it stands in for libc's fchmod, fsetxattr and fremovexattr
// on the new files.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/Update.h"
#include "framework/core/Errors.h"
#include "tests/AccessList_posix.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

// What the calls on a new (temporary) file answer: 0 as the system does,
// else this errno. A file system without modes shows `shows` for every file.
struct Faults {
    int chmodError = 0;
    mode_t shows = 0;
    int setError = 0;
    int removeError = 0;
};
Faults faults;

bool OnNewFile(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string().ends_with(".kqe-tmp");
}

int Fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
    if (faults.chmodError == 0 || !OnNewFile(fd)) return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
    if (faults.shows != 0) (void)::syscall(SYS_fchmod, fd, faults.shows);
    return Fail(faults.chmodError);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (faults.setError != 0 && OnNewFile(fd)) return Fail(faults.setError);
    return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

extern "C" int fremovexattr(int fd, const char* name) {
    if (faults.removeError != 0 && OnNewFile(fd)) return Fail(faults.removeError);
    return static_cast<int>(::syscall(SYS_fremovexattr, fd, name));
}

namespace {

struct Case {
    const char* name;
    mode_t mode;          // of kqz.dat
    const char* kept;     // what kqz.dat has beside its mode: "", "acl" or "user"
    Faults faults;
    const char* message;  // of the run; null: updated
    mode_t newMode;       // of both new files, where updated
    bool backedUp = true;  // kqz.dat.old holds the lines
};

const Case kCases[] = {
    {"FAT over FUSE: no modes, every file 0700", 0700, "", {ENOSYS, 0700, 0, EOPNOTSUPP}, nullptr, 0700},
    {"no modes, every file 0755", 0755, "", {EOPNOTSUPP, 0755, 0, ENOSYS}, nullptr, 0755},
    {"no modes, and the new file would show others what kqz.dat shuts", 0600, "", {ENOSYS, 0644, 0, 0},
     "Datei kqz.dat.old kann nicht erstellt werden.", 0, false},
    {"a mode that fails for real", 0640, "", {EIO, 0, 0, 0}, "Datei kqz.dat.old kann nicht erstellt werden.", 0,
     false},
    {"no user attributes where kqz.dat has one", 0640, "user", {0, 0, EOPNOTSUPP, 0}, nullptr, 0640},
    {"no access lists: its group gets no rights", 0660, "acl", {0, 0, ENOTSUP, 0}, nullptr, 0600},
    // The backup takes no user attributes: kqz.dat itself fails.
    {"an attribute that fails for real", 0640, "user", {0, 0, EIO, 0}, "Datei kqz.dat kann nicht erstellt werden.", 0},
};

TEST(UnsupportedRights, RunGoesOnWhereNoOneIsLetIn) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ResetRun();
        Sandbox::Write("kqz.upd", "a,1,x\r\n");
        Sandbox::Write("kqz.dat", "a,OLD\n");
        ASSERT_EQ(::chmod("kqz.dat", c.mode), 0);
        const std::string acl = AccessList({{kUserObj, 6, kNoId}, {kUser, 6, 65534}, {kGroupObj, 6, kNoId},
                                            {kMask, 6, kNoId}, {kOther, 0, kNoId}});
        if ((std::string(c.kept) == "acl" && ::setxattr("kqz.dat", kAclName, acl.data(), acl.size(), 0) != 0) ||
            (std::string(c.kept) == "user" && ::setxattr("kqz.dat", "user.note", "hello", 5, 0) != 0))
            GTEST_SKIP() << "no access lists or user attributes on " << box.Dir();
        std::string message;
        faults = c.faults;
        try {
            RunUpdate();
        } catch (const Exception& e) {
            message = ExceptionReportText(e);
        }
        faults = Faults{};
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(message, c.message ? c.message : "");
        EXPECT_EQ(Sandbox::Read("kqz.dat"), c.message ? "a,OLD\n" : "a,OLD,x\r\n");
        EXPECT_EQ(Sandbox::Exists("kqz.dat.old"), c.backedUp);
        EXPECT_EQ(box.Snapshot().size(), c.backedUp ? 3u : 2u);  // no temporary file
        if (c.backedUp) {
            EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "a,OLD\r\n");
        }
        if (c.message) continue;
        for (const char* name : {"kqz.dat", "kqz.dat.old"}) {
            struct stat st;
            EXPECT_TRUE(::stat(name, &st) == 0 && (st.st_mode & 07777) == c.newMode) << name;
        }
    }
    ResetRun();
}

}  // namespace
