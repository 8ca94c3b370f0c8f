// Attributes, access lists and devices as only Windows has them.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/LineFiles.h"
#include "engine/Update.h"
#include "framework/files/Files.h"
#include "framework/files/Handles_win32.h"
#include "framework/files/Waiting.h"
#include "tests/ListOf.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"
#include "tests/TemporaryName.h"

namespace fs = std::filesystem;

namespace {

ULONGLONG CreationTime(const char* name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExA(name, GetFileExInfoStandard, &data));
    return (ULONGLONG{data.ftCreationTime.dwHighDateTime} << 32) | data.ftCreationTime.dwLowDateTime;
}

// The access list of a file in SDDL form.
std::string AccessList(const char* name) {
    DWORD need = 0;
    ::GetFileSecurityA(name, DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<char> sd(need);
    if (need == 0 || !::GetFileSecurityA(name, DACL_SECURITY_INFORMATION, sd.data(), need, &need)) return {};
    char* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(sd.data(), SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        return {};
    std::string out(text);
    ::LocalFree(text);
    return out;
}

// The SID of the user running the test, in string form.
std::string CurrentUserSid() {
    HANDLE opened = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
    const ScopedHandle token(opened);
    DWORD need = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
    std::vector<char> info(need);
    char* text = nullptr;
    if (need > 0 && ::GetTokenInformation(token.get(), TokenUser, info.data(), need, &need))
        ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text);
    std::string sid = text ? text : "";
    if (text) ::LocalFree(text);
    return sid;
}

void SetAccessList(const char* name, const std::string& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    EXPECT_TRUE(::SetFileSecurityA(name, DACL_SECURITY_INFORMATION, sd));
    ::LocalFree(sd);
}

// Wine keeps no creation time of its own (it shows the Unix file's).
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// A replaced file keeps what replacing it in place would have kept: a
// hidden, archive-less file with its own access list stays so.
TEST(WindowsFiles, ReplacedFileKeepsAttributesAccessListAndCreationTime) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    FILETIME created{0x12345678u, 0x01c00000u};  // some day in 1998
    {
        const ScopedHandle h(
            ::CreateFileA("kqz.dat", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(::SetFileTime(h.get(), &created, nullptr, nullptr));
    }
    // Private: the user and the system only, not inherited from the folder.
    SetAccessList("kqz.dat", "D:P(A;;FA;;;SY)(A;;FA;;;" + CurrentUserSid() + ")");
    const std::string accessList = AccessList("kqz.dat");
    ASSERT_TRUE(::SetFileAttributesA("kqz.dat", FILE_ATTRIBUTE_HIDDEN));
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attrs = ::GetFileAttributesA("kqz.dat") & kept;  // Wine shows every file as archived
    const ULONGLONG before = CreationTime("kqz.dat");

    WriteLines("kqz.dat", ListOf({"new"}));

    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
    EXPECT_EQ(::GetFileAttributesA("kqz.dat") & kept, attrs);
    EXPECT_TRUE(::GetFileAttributesA("kqz.dat") & FILE_ATTRIBUTE_HIDDEN);
    if (!UnderWine()) {
        EXPECT_EQ(CreationTime("kqz.dat"), before);
    }
    EXPECT_EQ(AccessList("kqz.dat"), accessList);
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
}

// The backup holds kqz.dat's lines: it takes kqz.dat's access list, new
// (it used to get the folder's, open to whom the folder lets in) or over
// an older backup that another user made open to everyone (whose list it
// used to keep).
TEST(WindowsFiles, BackupTakesTheDataFilesAccessList) {
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an older backup open to everyone" : "no older backup");
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        SetAccessList("kqz.dat", "D:P(A;;FA;;;SY)(A;;FA;;;" + CurrentUserSid() + ")");
        const std::string accessList = AccessList("kqz.dat");
        ASSERT_NE(AccessList("."), accessList);
        if (older) {
            Sandbox::Write("kqz.dat.old", "older");
            SetAccessList("kqz.dat.old", "D:P(A;;FA;;;WD)");
            ASSERT_NE(AccessList("kqz.dat.old"), accessList);
        }

        WriteLines("kqz.dat.old", ListOf({"old"}), {.backupOf = "kqz.dat"});

        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "old\r\n");
        EXPECT_EQ(AccessList("kqz.dat.old"), accessList);
    }
}

// Only files on a disk are read: the null device is no input.
TEST(WindowsFiles, DevicesAreNotReadAsFiles) {
    TStringList list;
    EXPECT_THROW(ReadLines("NUL", list), EFOpenError);
}

// What stands at the temporary name, as only Windows has it (the cases of
// every system: AtomicWriteTest.cpp): a read-only file, or one someone
// holds open, stops the write and is left alone.
TEST(WindowsFiles, TemporaryNameIsNeverWrittenThrough) {
    const TemporaryNameCase cases[] = {
        {"read-only file", "kept", [](const std::string& t) -> std::shared_ptr<void> {
             EXPECT_TRUE(::SetFileAttributesA(t.c_str(), FILE_ATTRIBUTE_READONLY));
             // Writable again once the write is over, so that the case's
             // folder can go.
             return std::shared_ptr<void>(nullptr,
                                          [t](void*) { ::SetFileAttributesA(t.c_str(), FILE_ATTRIBUTE_NORMAL); });
         }, false},
        {"held open without sharing", "another run's", [](const std::string& t) -> std::shared_ptr<void> {
             auto held = std::make_shared<ScopedHandle>(
                 ::CreateFileA(t.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
             EXPECT_TRUE(held->valid());
             return held;
         }, false},
    };
    for (const auto& c : cases) ExpectTemporaryName(c);
}

// A file another program holds for a while, as virus scanners and sync
// clients do, is waited for: once it is let go the replace goes through,
// and the wait was shown for as long as it lasted.
std::vector<bool> waitsShown;

TEST(WindowsFiles, HeldFilesAreWaitedFor) {
    const std::string tmp = TempFileNameFor("kqz.dat");
    struct Case {
        const char* name;
        std::string held;  // the file the other handle is on
        DWORD share;
    };
    const Case cases[] = {
        {"kqz.dat held with read sharing", "kqz.dat", FILE_SHARE_READ},
        {"leftover temporary file held without sharing", tmp, 0},
        {"leftover temporary file deleted while still open", tmp, FILE_SHARE_READ | FILE_SHARE_DELETE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        if (c.held == tmp) Sandbox::Write(tmp, "a killed run's");
        ScopedHandle held(::CreateFileA(c.held.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        if (c.share & FILE_SHARE_DELETE) {
            ASSERT_TRUE(::DeleteFileA(tmp.c_str()));
        }
        waitsShown.clear();
        SetWaitingHook([](bool waiting) { waitsShown.push_back(waiting); });
        // Held past the second after which a wait is shown.
        std::thread letGo([&held] {
            ::Sleep(1300);
            held.reset();
        });
        EXPECT_NO_THROW(WriteLines("kqz.dat", ListOf({"new"})));
        letGo.join();
        SetWaitingHook(nullptr);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
        EXPECT_FALSE(Sandbox::Exists(tmp));
        EXPECT_EQ(waitsShown, (std::vector<bool>{true, false}));
    }
}

// An input another program holds (a virus scanner opens a file sharing
// nothing; an editor has it open for writing) is waited for as a replace
// waits: it used to give the load message at once. (A locked range, which
// Wine does not enforce on reads, is in WindowsFileCallsTest.)
TEST(WindowsFiles, HeldInputsAreWaitedFor) {
    struct Case {
        const char* name;
        const char* held;
        DWORD access;
        DWORD share;
    };
    const Case cases[] = {
        {"kqz.dat shared with none", "kqz.dat", GENERIC_READ, 0},
        {"kqz.upd open for writing", "kqz.upd", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"kqz.dat open for writing", "kqz.dat", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ResetRun();
        Sandbox::Write("kqz.upd", "a,1,x\r\n");
        Sandbox::Write("kqz.dat", "a,OLD\n");
        ScopedHandle held(::CreateFileA(c.held, c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        waitsShown.clear();
        SetWaitingHook([](bool waiting) { waitsShown.push_back(waiting); });
        // Held past the second after which a wait is shown.
        std::thread letGo([&held] {
            ::Sleep(1300);
            held.reset();
        });
        EXPECT_NO_THROW(RunUpdate());
        letGo.join();
        SetWaitingHook(nullptr);
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,OLD,x\r\n");
        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "a,OLD\r\n");
        // A run on two threads reads kqz.upd on the second, whose waits
        // are not shown: it owns no window.
        const bool secondThread = std::string(c.held) == "kqz.upd" && ThreadedFrom() == 0;
        EXPECT_EQ(waitsShown, secondThread ? std::vector<bool>{} : (std::vector<bool>{true, false}));
    }
    ResetRun();
}

// A program part-way through its save of kqz.dat (half written, a pause,
// the rest, no lock taken) when the run starts: the read, which lets no
// writer share the file, waits for it and takes the whole save.
TEST(WindowsFiles, ASaveUnderWayIsWaitedFor) {
    Sandbox box;
    ResetRun();
    Sandbox::Write("kqz.upd", "a,1,x\r\nb,2,y\r\n");
    const std::string save = "a,SAVED\r\nb,ALSO\r\n";
    ScopedHandle writer(::CreateFileA("kqz.dat", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(writer.valid());
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), save.data(), 4, &n, nullptr));
    std::thread rest([&] {
        ::Sleep(300);
        DWORD m = 0;
        (void)::WriteFile(writer.get(), save.data() + 4, static_cast<DWORD>(save.size() - 4), &m, nullptr);
        writer.reset();
    });
    EXPECT_NO_THROW(RunUpdate());
    rest.join();
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "a,SAVED,x\r\nb,ALSO,y\r\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), save);
    ResetRun();
}

// From its read to its replace the run keeps kqz.dat open, shared with
// readers only: another program that would write it, in place or by
// rename, is refused (and may wait) instead of losing its change. The
// file is let go on every way out of the run.
struct OthersMeetingTheRun {
    bool writerRefused = false;
    bool renameRefused = false;
    bool readerLetIn = false;
};
OthersMeetingTheRun met;

void WhileTheBackupIsWritten(const std::string& fileName) {
    if (fileName != "kqz.dat.old") return;
    {
        const ScopedHandle writer(::CreateFileA("kqz.dat", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        met.writerRefused = !writer.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    {
        const ScopedHandle reader(
            ::CreateFileA("kqz.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        met.readerLetIn = reader.valid();
    }
    Sandbox::Write("kqz.dat.saving", "a,EDITED\r\n");
    met.renameRefused = !::MoveFileExA("kqz.dat.saving", "kqz.dat", MOVEFILE_REPLACE_EXISTING);
}

TEST(WindowsFiles, RunKeepsOtherWritersOutOfTheDataFileUntilItEnds) {
    struct Case {
        const char* name;
        std::string upd;
        std::string dat;
        bool backedUp;  // the backup is written while kqz.dat is held
    };
    const Case cases[] = {
        {"updated", "a,1,x\r\n", "a,OLD\r\n", true},
        {"nothing to change", "a,1,x\r\n", "a,1,x\r\n", false},
        {"stopped by a line with one comma", "a,1,x\r\nb,2\r\n", "a,OLD\r\n", false},
        {"kqz.upd missing", "", "a,OLD\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ResetRun();
        met = OthersMeetingTheRun{};
        if (!c.upd.empty()) Sandbox::Write("kqz.upd", c.upd);
        Sandbox::Write("kqz.dat", c.dat);
        SetBeforeRenameHook(WhileTheBackupIsWritten);
        try {
            RunUpdate();
        } catch (const Exception&) {
        }
        SetBeforeRenameHook(nullptr);
        EXPECT_EQ(met.writerRefused, c.backedUp);
        EXPECT_EQ(met.renameRefused, c.backedUp);
        EXPECT_EQ(met.readerLetIn, c.backedUp);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), c.backedUp ? "a,OLD,x\r\n" : c.dat);
        // Let go: a writer that shares nothing gets in now.
        const ScopedHandle writer(
            ::CreateFileA("kqz.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(writer.valid());
    }
    ResetRun();
}

}  // namespace
