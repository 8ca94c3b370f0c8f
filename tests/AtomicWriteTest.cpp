// Replacing a file: all or nothing, rights kept, locked or read-only refused.
#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

TEST(AtomicWrite, LeftoverTemporaryFileIsReplaced) {
    Sandbox box;
    Sandbox::Write(TempFileNameFor("kqz.dat"), "half-written garbage from a killed run, longer than the new text");
    WriteLines("kqz.dat", ListOf({"new"}));
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
}

TEST(AtomicWrite, ReadOnlyTargetRaisesCreateErrorAndStaysWhole) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    fs::permissions("kqz.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    try {
        WriteLines("kqz.dat", ListOf({"new"}));
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Datei kqz.dat kann nicht erstellt werden");
    }
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
}

TEST(AtomicWrite, FolderAsTargetRaisesCreateError) {
    Sandbox box;
    fs::create_directory("kqz.dat.old");
    EXPECT_THROW(WriteLines("kqz.dat.old", ListOf({"x"})), EFCreateError);
    EXPECT_TRUE(fs::is_directory("kqz.dat.old"));
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat.old")));
}

}  // namespace
