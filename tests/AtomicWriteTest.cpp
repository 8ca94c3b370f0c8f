// Replacing a file: all or nothing, rights kept, locked or read-only refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/LineFiles.h"
#include "framework/Files.h"
#include "tests/ListOf.h"
#include "tests/Sandbox.h"
#include "tests/TemporaryName.h"

namespace fs = std::filesystem;

namespace {

// A target that cannot be replaced raises the create error and stays as it
// was, with no temporary file left. A file without write rights is
// read-only even for root.
TEST(AtomicWrite, TargetThatCannotBeReplacedRaisesCreateErrorAndStaysWhole) {
    struct Case {
        const char* what;
        const char* target;
        void (*make)(const char* target);
    };
    const Case cases[] = {
        {"read-only file", "kqz.dat", [](const char* t) {
             Sandbox::Write(t, "old");
             fs::permissions(t, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
        {"folder", "kqz.dat.old", [](const char* t) { fs::create_directory(t); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        c.make(c.target);
        const bool folder = fs::is_directory(c.target);
        const auto before = box.Snapshot();
        try {
            WriteLines(c.target, ListOf({"new"}));
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), std::string("Datei ") + c.target + " kann nicht erstellt werden");
        }
        EXPECT_EQ(box.Snapshot(), before);
        EXPECT_EQ(fs::is_directory(c.target), folder);
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor(c.target)));
    }
}

// What stands at the temporary name on every system; the cases only one
// system has are in PosixFilesTest.cpp and WindowsFilesTest.cpp.
TEST(AtomicWrite, TemporaryNameIsNeverWrittenThrough) {
    const TemporaryNameCase cases[] = {
        {"a killed run's leftover, longer than the new text",
         "half-written garbage from a killed run, longer than the new text", nullptr, true},
        // A hard link there used to be written through, changing the other
        // name's content.
        {"hard link to another file", nullptr, [](const std::string& t) -> std::shared_ptr<void> {
             fs::create_hard_link("other", t);
             return nullptr;
         }, true},
        {"folder", nullptr, [](const std::string& t) -> std::shared_ptr<void> {
             fs::create_directory(t);
             return nullptr;
         }, false},
    };
    for (const auto& c : cases) ExpectTemporaryName(c);
}

}  // namespace
