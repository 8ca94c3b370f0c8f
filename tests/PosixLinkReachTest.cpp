// Another user's link is followed only where its owner could go: every
// folder on the way to what it points to must let them search it. Else an
// owner could reach, through root, a file of theirs kept where they may not
// look (and have its lines copied out, or replaced).
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/Update.h"
#include "framework/core/ErrorText.h"
#include "tests/AccessList_posix.h"
#include "tests/AsUser_posix.h"
#include "tests/CurrentFolder.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;  // nobody, whose own group is 65534 too

void SetAccessList(const char* name, const std::string& acl) {
    ASSERT_EQ(::setxattr(name, kAclName, acl.data(), acl.size(), 0), 0) << "errno " << errno;
}

TEST(PosixLinkReach, AnotherUsersLinkIsFollowedOnlyWhereItsOwnerMaySearch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        gid_t group;  // of the folder R, root's
        mode_t mode;
        std::function<void()> acl;  // on R, where given
        bool absolute;              // the link names /…/R/userfile, else ../R/userfile
        bool ours;                  // root makes the link, else nobody
        bool followed;
    };
    const std::string namedX = AccessList({{kUserObj, 7, kNoId}, {kUser, 1, kNobody}, {kGroupObj, 0, kNoId},
                                           {kMask, 1, kNoId}, {kOther, 0, kNoId}});
    const std::string namedNone = AccessList({{kUserObj, 7, kNoId}, {kUser, 0, kNobody}, {kGroupObj, 5, kNoId},
                                              {kMask, 5, kNoId}, {kOther, 5, kNoId}});
    const Case cases[] = {
        {"root's folder 0700", 0, 0700, nullptr, false, false, false},
        {"root's folder 0700, named absolutely", 0, 0700, nullptr, true, false, false},
        {"root's folder 0711: others may search", 0, 0711, nullptr, false, false, true},
        {"0700 with an access list that lets the owner search", 0, 0700, [&] { SetAccessList("R", namedX); },
         false, false, true},
        {"0755 with an access list that names the owner without rights", 0, 0755,
         [&] { SetAccessList("R", namedNone); }, false, false, false},
        {"0710 of the owner's group", kNobody, 0710, nullptr, false, false, true},
        {"0701 of the owner's group: the group's bits decide", kNobody, 0701, nullptr, false, false, false},
        {"root's own link into its 0700 folder", 0, 0700, nullptr, false, true, true},
    };
    const std::string theirs = "k,7,x\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ResetRun();
        fs::permissions(box.Dir(), static_cast<fs::perms>(0755));
        fs::create_directory("R");
        Sandbox::Write("R/userfile", theirs);
        ASSERT_EQ(::chown("R/userfile", kNobody, kNobody), 0);
        ASSERT_EQ(::chmod("R/userfile", 0600), 0);
        ASSERT_EQ(::chown("R", 0, c.group), 0);
        ASSERT_EQ(::chmod("R", c.mode), 0);
        if (c.acl) c.acl();
        fs::create_directory("pub");
        ASSERT_EQ(::chown("pub", kNobody, kNobody), 0);
        const std::string target = c.absolute ? (box.Dir() / "R/userfile").string() : "../R/userfile";
        {
            CurrentFolder in("pub");
            const auto make = [&] {
                fs::create_symlink(target, "kqz.dat");
                Sandbox::Write("kqz.upd", "k,2,a\r\n");
            };
            if (c.ours) make();
            else ASSERT_TRUE(AsUser(kNobody, make));
            RunUpdate();
        }
        EXPECT_EQ(LoadFailed, !c.followed);
        EXPECT_EQ(Sandbox::Read("R/userfile"), c.followed ? "k,7,a\r\n" : theirs);
        EXPECT_EQ(fs::exists("pub/kqz.dat.old"), c.followed);
        // Nothing made beside the file: no temporary file, no backup.
        EXPECT_EQ(std::distance(fs::directory_iterator("R"), fs::directory_iterator()), 1);
        if (!c.followed) {
            EXPECT_EQ(LoadError.refusal, Refusal::LinkOwnerCannotReach);
            EXPECT_EQ(LoadError.file, "kqz.dat");
        }
    }
    ResetRun();
}

// Links in /proc report a size of 0: their text is read until it fits,
// however long the path it names.
TEST(PosixLinkReach, OurLinkThroughProcFromALongPath) {
    Sandbox box;
    ResetRun();
    const fs::path deep = box.Dir() / std::string(120, 'l') / std::string(150, 'm');
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 256u);
    CurrentFolder in(deep);
    Sandbox::Write("data.txt", "k,1,x\r\n");
    Sandbox::Write("kqz.upd", "k,2,a\r\n");
    fs::create_symlink("/proc/self/cwd/data.txt", "kqz.dat");
    RunUpdate();
    EXPECT_FALSE(LoadFailed) << DetailOf(LoadError);
    EXPECT_EQ(Sandbox::Read("data.txt"), "k,1,a\r\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "k,1,x\r\n");
    ResetRun();
}

}  // namespace
