// Attributes, access lists and devices as only Windows has them.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <thread>

#include "engine/LineFiles.h"
#include "framework/Waiting.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// A handle that may change a file's times.
class ScopedFileForTimes {
public:
    explicit ScopedFileForTimes(const char* name)
        : h_(::CreateFileA(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~ScopedFileForTimes() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    ScopedFileForTimes(const ScopedFileForTimes&) = delete;
    ScopedFileForTimes& operator=(const ScopedFileForTimes&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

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
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD need = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<char> info(need);
    char* text = nullptr;
    if (need > 0 && ::GetTokenInformation(token, TokenUser, info.data(), need, &need))
        ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text);
    ::CloseHandle(token);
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
        ScopedFileForTimes h("kqz.dat");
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

// The backup holds kqz.dat's lines: new, it takes kqz.dat's access list
// (it used to get the folder's, open to whom the folder lets in).
TEST(WindowsFiles, NewBackupTakesTheDataFilesAccessList) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    SetAccessList("kqz.dat", "D:P(A;;FA;;;SY)(A;;FA;;;" + CurrentUserSid() + ")");
    const std::string accessList = AccessList("kqz.dat");
    ASSERT_NE(AccessList("."), accessList);

    WriteLines("kqz.dat.old", ListOf({"old"}), "kqz.dat");

    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "old\r\n");
    EXPECT_EQ(AccessList("kqz.dat.old"), accessList);
}

// Only files on a disk are read: the null device is no input.
TEST(WindowsFiles, DevicesAreNotReadAsFiles) {
    TStringList list;
    EXPECT_THROW(ReadLines("NUL", list), EFOpenError);
}

// The temporary file is always our own new file: a plain leftover is
// removed first; a folder, a read-only file or a file someone holds open
// at that name stops the write with the create error and is left alone.
TEST(WindowsFiles, TemporaryNameIsNeverWrittenThrough) {
    const std::string tmp = TempFileNameFor("kqz.dat");
    {
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        Sandbox::Write(tmp, "half-written leftover");
        WriteLines("kqz.dat", ListOf({"new"}));
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
        EXPECT_FALSE(Sandbox::Exists(tmp));
    }
    struct Case {
        const char* name;
        void (*make)(const std::string& tmp);
    };
    const Case refused[] = {
        {"folder", [](const std::string& t) { fs::create_directory(t); }},
        {"read-only file", [](const std::string& t) {
             Sandbox::Write(t, "kept");
             ASSERT_TRUE(::SetFileAttributesA(t.c_str(), FILE_ATTRIBUTE_READONLY));
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        c.make(tmp);
        EXPECT_THROW(WriteLines("kqz.dat", ListOf({"new"})), EFCreateError);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
        EXPECT_TRUE(fs::exists(tmp));
        ::SetFileAttributesA(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    {
        SCOPED_TRACE("held open without sharing");
        Sandbox box;
        Sandbox::Write("kqz.dat", "old");
        Sandbox::Write(tmp, "another run's");
        const HANDLE held = ::CreateFileA(tmp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_THROW(WriteLines("kqz.dat", ListOf({"new"})), EFCreateError);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
        ::CloseHandle(held);
        EXPECT_EQ(Sandbox::Read(tmp), "another run's");
    }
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
        const HANDLE held =
            ::CreateFileA(c.held.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        if (c.share & FILE_SHARE_DELETE) {
            ASSERT_TRUE(::DeleteFileA(tmp.c_str()));
        }
        waitsShown.clear();
        SetWaitingHook([](bool waiting) { waitsShown.push_back(waiting); });
        std::thread letGo([held] {
            ::Sleep(300);
            ::CloseHandle(held);
        });
        EXPECT_NO_THROW(WriteLines("kqz.dat", ListOf({"new"})));
        letGo.join();
        SetWaitingHook(nullptr);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
        EXPECT_FALSE(Sandbox::Exists(tmp));
        EXPECT_EQ(waitsShown, (std::vector<bool>{true, false}));
    }
}

}  // namespace
