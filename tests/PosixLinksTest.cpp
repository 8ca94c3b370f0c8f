// Links and backups that are not ours: made by another user in a folder that
// user may write to, or links between our own three files. The update
// touches nothing that is not its own.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/files/Files.h"
#include "tests/AccessList_posix.h"
#include "tests/AsUser_posix.h"
#include "tests/CurrentFolder.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;  // nobody

void Make(const std::string& name, const std::string& bytes, mode_t mode) {
    Sandbox::Write(name, bytes);
    fs::permissions(name, static_cast<fs::perms>(mode));
    if (Sandbox::Read(name) != bytes) throw std::runtime_error("cannot write " + name);
}

void Link(const std::string& target, const std::string& name) { fs::create_symlink(target, name); }

// Every file and link under the folder: a file's bytes, a link's "-> target".
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        if (e.is_symlink()) tree[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) tree[name] = Sandbox::Read(e.path().string());
    }
    return tree;
}

// Another user's links and files in a folder that user may write to, as
// root. A link is followed only when it is ours or its owner owns what it
// points to; a link at kqz.dat.old is replaced by the new backup, never
// written through; the backup is owned as kqz.dat is. Every file and link
// of the whole folder tree is compared: what is not listed stays as it was.
TEST(PosixLinks, AnotherUsersLinksAndBackupsInAFolderTheyMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Folder {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    const Folder folders[] = {
        {"shared folder the other user's group may write (0775)", 0, kNobody, 0775},
        {"sticky folder all may write (1777)", 0, 0, 01777},
        {"the other user's own folder (0755)", kNobody, kNobody, 0755},
    };
    const auto noDat = [] { fs::remove("kqz.dat"); };
    struct Case {
        const char* what;
        std::function<void()> ours;   // first, as root
        std::function<void()> other;  // then, as the other user
        bool updated;                 // else the load failed and nothing changed
        std::map<std::string, std::string> changed;  // in "pub" unless named
        uid_t backupOwner = 0;                       // and group, of the new backup
        mode_t backupMode = 0640;
    };
    const std::string secret = "password,hunter2\n";  // ../secret, root's 0600
    const Case cases[] = {
        {"kqz.dat.old: the other's link to a root-only file", nullptr, [] { Link("../secret", "kqz.dat.old"); },
         true, {{"kqz.dat", "k,1,a\r\n"}, {"kqz.dat.old", "k,1,x\r\n"}}},
        {"kqz.dat.old: the other's link to nothing yet", nullptr, [] { Link("../made", "kqz.dat.old"); }, true,
         {{"kqz.dat", "k,1,a\r\n"}, {"kqz.dat.old", "k,1,x\r\n"}}},
        {"kqz.dat.old made beforehand by the other, 0666", nullptr, [] { Make("kqz.dat.old", "theirs", 0666); },
         true, {{"kqz.dat", "k,1,a\r\n"}, {"kqz.dat.old", "k,1,x\r\n"}}},
        {"kqz.dat: the other's link to a root-only file", noDat, [] { Link("../secret", "kqz.dat"); }, false, {}},
        {"kqz.dat: the same beside the other's kqz.dat.old", noDat,
         [] {
             Link("../secret", "kqz.dat");
             Make("kqz.dat.old", "theirs", 0644);
         },
         false, {}},
        {"kqz.dat: the other's link to their own link to a root-only file", noDat,
         [] {
             Link("../secret", "hop");
             Link("hop", "kqz.dat");
         },
         false, {}},
        {"kqz.dat: our link to the other's link to a root-only file",
         [] {
             fs::remove("kqz.dat");
             Link("hop", "kqz.dat");
         },
         [] { Link("../secret", "hop"); }, false, {}},
        {"kqz.dat: our link through the other's link to a folder of ours",
         [] {
             fs::remove("kqz.dat");
             Link("via/data.txt", "kqz.dat");
         },
         [] { Link("../mine", "via"); }, false, {}},
        {"kqz.dat: the other's link to their own file", noDat,
         [] {
             Make("theirs.dat", "k,7,x\n", 0644);
             Link("theirs.dat", "kqz.dat");
         },
         true, {{"theirs.dat", "k,7,a\r\n"}, {"kqz.dat.old", "k,7,x\r\n"}}, kNobody, 0644},
        {"kqz.dat: our own link to a file of ours elsewhere",
         [] {
             fs::remove("kqz.dat");
             Link("../mine/data.txt", "kqz.dat");
         },
         nullptr, true, {{"../mine/data.txt", "k,5,a\r\n"}, {"kqz.dat.old", "k,5,x\r\n"}}, 0, 0600},
    };
    for (const auto& f : folders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.what) + ": " + c.what);
            Sandbox box;
            ResetRun();
            Make("secret", secret, 0600);
            fs::create_directory("mine");
            Make("mine/data.txt", "k,5,x\n", 0600);
            fs::permissions("mine", fs::perms::owner_all);
            fs::create_directory("pub");
            ASSERT_EQ(::chown("pub", f.owner, f.group), 0);
            ASSERT_EQ(::chmod("pub", f.mode), 0);
            {
                CurrentFolder in("pub");
                Make("kqz.dat", "k,1,x\n", 0640);
                Make("kqz.upd", "k,2,a\n", 0644);
                if (c.ours) c.ours();
                if (c.other) {
                    ASSERT_TRUE(AsUser(kNobody, c.other));
                }
            }
            auto want = Tree(box.Dir());
            for (const auto& [name, bytes] : c.changed) want[fs::path("pub/" + name).lexically_normal().string()] = bytes;
            {
                CurrentFolder in("pub");
                EXPECT_NO_THROW(RunUpdate());
            }
            EXPECT_EQ(LoadFailed, !c.updated);
            EXPECT_EQ(Tree(box.Dir()), want);
            struct stat st;
            if (c.updated && ::lstat("pub/kqz.dat.old", &st) == 0) {
                EXPECT_EQ(st.st_uid, c.backupOwner);
                EXPECT_EQ(st.st_gid, c.backupOwner);
                EXPECT_EQ(st.st_mode, S_IFREG | c.backupMode);
            }
        }
    }
    ResetRun();
}

// Links between our own files. kqz.upd is only ever read: a write that would
// change what it shows is the create error for that file, and the old lines
// always end in a real backup (a link at kqz.dat.old is replaced by it).
TEST(PosixLinks, LinksBetweenOurOwnFilesNeverWriteTheUpdateFile) {
    struct Case {
        const char* what;
        std::function<void()> make;  // beside kqz.dat "k,1,x" and kqz.upd "k,2,a"
        const char* refused;         // the file of the create error; none: updated
        std::map<std::string, std::string> changed;
    };
    const Case cases[] = {
        {"kqz.dat.old -> kqz.upd", [] { Link("kqz.upd", "kqz.dat.old"); }, nullptr,
         {{"kqz.dat", "k,1,a\r\n"}, {"kqz.dat.old", "k,1,x\r\n"}}},
        {"kqz.dat.old -> kqz.dat", [] { Link("kqz.dat", "kqz.dat.old"); }, nullptr,
         {{"kqz.dat", "k,1,a\r\n"}, {"kqz.dat.old", "k,1,x\r\n"}}},
        {"kqz.dat -> kqz.upd",
         [] {
             fs::remove("kqz.dat");
             Link("kqz.upd", "kqz.dat");
         },
         "kqz.dat", {{"kqz.dat.old", "k,2,a\r\n"}}},
        {"kqz.upd -> kqz.dat",
         [] {
             fs::remove("kqz.upd");
             Link("kqz.dat", "kqz.upd");
         },
         "kqz.dat", {{"kqz.dat.old", "k,1,x\r\n"}}},
        {"kqz.upd -> kqz.dat.old",
         [] {
             fs::rename("kqz.upd", "kqz.dat.old");
             Link("kqz.dat.old", "kqz.upd");
         },
         "kqz.dat.old", {}},
        {"kqz.upd -> kqz.dat.old -> another file",
         [] {
             fs::rename("kqz.upd", "other.txt");
             Link("other.txt", "kqz.dat.old");
             Link("kqz.dat.old", "kqz.upd");
         },
         "kqz.dat.old", {}},
        {"kqz.dat and kqz.upd -> one file",
         [] {
             fs::rename("kqz.dat", "both.txt");
             fs::remove("kqz.upd");
             Link("both.txt", "kqz.dat");
             Link("both.txt", "kqz.upd");
         },
         "kqz.dat", {{"kqz.dat.old", "k,1,x\r\n"}}},
        // Each run would put the old lines back where kqz.dat leads.
        {"kqz.dat -> kqz.dat.old: refused before anything is written",
         [] {
             fs::rename("kqz.dat", "kqz.dat.old");
             Link("kqz.dat.old", "kqz.dat");
         },
         "kqz.dat.old", {}},
        {"kqz.upd a hard link of kqz.dat: the name is replaced, not the file",
         [] {
             fs::remove("kqz.upd");
             fs::create_hard_link("kqz.dat", "kqz.upd");
         },
         nullptr, {{"kqz.dat", "k,1,x\r\n"}, {"kqz.dat.old", "k,1,x\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ResetRun();
        Make("kqz.dat", "k,1,x\n", 0644);
        Make("kqz.upd", "k,2,a\n", 0644);
        c.make();
        auto want = Tree(box.Dir());
        for (const auto& [name, bytes] : c.changed) want[name] = bytes;
        try {
            RunUpdate();
            EXPECT_EQ(c.refused, nullptr);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Datei " + std::string(c.refused ? c.refused : "?") + " kann nicht erstellt werden");
        }
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(Tree(box.Dir()), want);
    }
    ResetRun();
}

// The backup's owner, group and mode when another user made the older one
// (who would read the lines it now holds): kqz.dat's, where the caller may
// set them; where not, no one who cannot read kqz.dat can read it. The older
// backup only keeps shut what it kept shut.
TEST(PosixLinks, BackupIsOwnedAsTheDataFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
    constexpr gid_t kStaff = 50;
    struct Owned {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    struct Case {
        const char* what;
        uid_t caller;
        Owned dat;
        std::optional<Owned> older;
        Owned want;
        bool olderAccessList = false;  // letting user 4242 read and write it
    };
    const Case cases[] = {
        {"root's private kqz.dat, older backup nobody's", 0, {0, 0, 0600}, Owned{kNobody, kNobody, 0644}, {0, 0, 0600}},
        {"kqz.dat root:root 0640, older backup root:staff 0640", 0, {0, 0, 0640}, Owned{0, kStaff, 0640},
         {0, 0, 0640}},
        {"kqz.dat 0640, older backup 0660 with an access list for another user", 0, {0, 0, 0640},
         Owned{0, 0, 0660}, {0, 0, 0640}, true},
        {"the user's own kqz.dat, older backup root's 0600", 0, {kNobody, kNobody, 0644}, Owned{0, 0, 0600},
         {kNobody, kNobody, 0600}},
        {"no older backup", 0, {kNobody, kStaff, 0640}, std::nullopt, {kNobody, kStaff, 0640}},
        // nobody may neither give the file away nor take root's group: the
        // group gets nothing, the others what they have on kqz.dat.
        {"as nobody: root's kqz.dat 0644, older backup 4242:staff 0666", kNobody, {0, 0, 0644},
         Owned{4242, kStaff, 0666}, {kNobody, kNobody, 0604}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ASSERT_EQ(::chown(".", c.caller, c.caller), 0);
        Make("kqz.dat", "password,hunter2\r\n", c.dat.mode);
        ASSERT_EQ(::chown("kqz.dat", c.dat.uid, c.dat.gid), 0);
        if (c.older) {
            Make("kqz.dat.old", "older", c.older->mode);
            ASSERT_EQ(::chown("kqz.dat.old", c.older->uid, c.older->gid), 0);
        }
        const std::string shared = AccessList({{kUserObj, 6, kNoId}, {kUser, 6, 4242}, {kGroupObj, 6, kNoId},
                                               {kMask, 6, kNoId}, {kOther, 0, kNoId}});
        if (c.olderAccessList && ::setxattr("kqz.dat.old", kAclName, shared.data(), shared.size(), 0) != 0)
            GTEST_SKIP() << "no access lists on " << box.Dir();
        EXPECT_TRUE(AsUser(c.caller, [] { WriteLines("kqz.dat.old", ListOf({"password,hunter2"}), {.backupOf = "kqz.dat"}); }));
        struct stat st;
        ASSERT_EQ(::lstat("kqz.dat.old", &st), 0);
        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "password,hunter2\r\n");
        EXPECT_EQ(st.st_uid, c.want.uid);
        EXPECT_EQ(st.st_gid, c.want.gid);
        EXPECT_EQ(st.st_mode, S_IFREG | c.want.mode);
        EXPECT_EQ(Attribute("kqz.dat.old", kAclName), std::nullopt);
    }
}

}  // namespace
