// Another program (the settings' own application, an editor, a sync client)
// writes kqz.dat after the run read it and before it replaces it. The file
// layer's hook lets that program write at that very point: no timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/LineFiles.h"
#include "framework/files/Files.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

const std::string kUpd = "a,1,x\r\nb,2,y\r\n";
const std::string kDat = "a,OLD\r\nb,B\r\n";

// Lines of no key the update knows, to make a data file too big to be
// compared byte for byte: only its stamp tells a change.
std::string Filler(bool big) {
    if (!big) return {};
    const std::string line = "f," + std::string(1000, 'x') + "\r\n";
    std::string filler;
    while (filler.size() <= kComparedBytesUpTo) filler += line;
    return filler;
}

// The ways another program writes a file.
enum class Way { InPlaceSameSize, InPlaceOtherSize, ByRename, Append, TimeOnly, Remove };

void WriteInPlace(const std::string& bytes) {
    std::fstream f("kqz.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void OtherProgramWrites(Way way, const std::string& value, const std::string& filler) {
    switch (way) {
    case Way::InPlaceSameSize:  // a value of OLD's length, over it
        WriteInPlace("a," + value.substr(0, 3));
        break;
    case Way::InPlaceOtherSize:
        Sandbox::Write("kqz.dat", "a," + value + "\r\nb,B\r\n" + filler);
        break;
    case Way::ByRename:
        Sandbox::Write("kqz.dat.saving", "a," + value + "\r\nb,B\r\n" + filler);
        fs::rename("kqz.dat.saving", "kqz.dat");
        break;
    case Way::Append:
        std::ofstream("kqz.dat", std::ios::binary | std::ios::app) << "b," << value << "\r\n";
        break;
    case Way::TimeOnly:
        fs::last_write_time("kqz.dat", fs::last_write_time("kqz.dat") + std::chrono::hours(1));
        break;
    case Way::Remove:
        fs::remove("kqz.dat");
        break;
    }
}

// What the other program does, and what it did, for the hook.
struct OtherProgram {
    Way way = Way::InPlaceOtherSize;
    std::string filler;
    int writes = 0;                  // at this many replaces of kqz.dat
    int replaces = 0;                // replaces of kqz.dat begun
    std::vector<std::string> after;  // kqz.dat's bytes after each of its writes
};
OtherProgram other;

void Plan(Way way, std::string filler, int writes) {
    other = OtherProgram{};
    other.way = way;
    other.filler = std::move(filler);
    other.writes = writes;
}

void AtReplace(const std::string& fileName) {
    if (fileName != "kqz.dat") return;
    if (++other.replaces > other.writes) return;
    OtherProgramWrites(other.way, "EDIT" + std::to_string(other.replaces), other.filler);
    other.after.push_back(Sandbox::Exists("kqz.dat") ? Sandbox::Read("kqz.dat") : "");
}

class OtherWriter : public testing::Test {
protected:
    void SetUp() override {
        ResetRun();
        other = OtherProgram{};
        SetBeforeRenameHook(AtReplace);
    }
    void TearDown() override {
        SetBeforeRenameHook(nullptr);
        ResetRun();
    }
    static void ExpectNoTemporaryFile() {
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat.old")));
    }
};

// Whichever way it writes, once: the run goes again on its content, so the
// new kqz.dat carries its edit and the backup holds the lines replaced.
TEST_F(OtherWriter, AnEditMadeDuringTheRunIsKept) {
    struct Case {
        const char* name;
        Way way;
        bool big;        // too big to be compared byte for byte
        std::string a;   // the values the new kqz.dat must carry
        std::string b;
    };
    const Case cases[] = {
        {"in place, same size", Way::InPlaceSameSize, false, "EDI", "B"},
        {"in place, other size", Way::InPlaceOtherSize, false, "EDIT1", "B"},
        {"by rename", Way::ByRename, false, "EDIT1", "B"},
        {"appended", Way::Append, false, "OLD", "EDIT1"},
        {"only its time", Way::TimeOnly, false, "OLD", "B"},
        {"big, in place, other size", Way::InPlaceOtherSize, true, "EDIT1", "B"},
        {"big, by rename", Way::ByRename, true, "EDIT1", "B"},
        {"big, appended", Way::Append, true, "OLD", "EDIT1"},
        {"big, only its time", Way::TimeOnly, true, "OLD", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ResetRun();
        Plan(c.way, Filler(c.big), 1);
        Sandbox::Write("kqz.upd", kUpd);
        Sandbox::Write("kqz.dat", kDat + other.filler);
        RunUpdate();
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(other.replaces, 2);  // it went again
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "a," + c.a + ",x\r\nb," + c.b + ",y\r\n");
        ASSERT_EQ(other.after.size(), 1u);
        EXPECT_TRUE(Sandbox::Read("kqz.dat.old") == other.after[0]);
        ExpectNoTemporaryFile();
    }
}

// Runs go again while the other program keeps writing, three at most; then
// the run stops with its own message and kqz.dat stays as the other
// program left it. No edit is lost on any path.
TEST_F(OtherWriter, RunsGoAgainThreeTimesAtMost) {
    struct Case {
        const char* name;
        Way way;
        int writes;
        bool stops;
        std::string newDat;  // when it goes through
    };
    const Case cases[] = {
        {"written at the first replace", Way::InPlaceOtherSize, 1, false, "a,EDIT1,x\r\nb,B,y\r\n"},
        {"written at the first two", Way::InPlaceOtherSize, 2, false, "a,EDIT2,x\r\nb,B,y\r\n"},
        {"written at every replace", Way::InPlaceOtherSize, 99, true, ""},
        {"removed", Way::Remove, 1, true, ""},
    };
    const std::string message =
        "Datei kqz.dat wurde während der Aktualisierung von einem anderen Programm\n"
        "geändert. Die Änderung bleibt erhalten; bitte starten Sie noch einmal.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ResetRun();
        Plan(c.way, "", c.writes);
        Sandbox::Write("kqz.upd", kUpd);
        Sandbox::Write("kqz.dat", kDat);
        Sandbox::Write("kqz.dat.old", "an older backup\r\n");
        if (c.stops) {
            try {
                RunUpdate();
                ADD_FAILURE() << "no error";
            } catch (const EFChangedError& e) {
                EXPECT_EQ(ExceptionReportText(e), message);
            }
            EXPECT_EQ(Sandbox::Exists("kqz.dat"), c.way != Way::Remove);
            if (c.way != Way::Remove) {
                EXPECT_EQ(Sandbox::Read("kqz.dat"), other.after.back());
            }
            // The lines the last run read, written back.
            const std::string lastRead = other.after.size() > 1 ? other.after[other.after.size() - 2] : kDat;
            EXPECT_EQ(Sandbox::Read("kqz.dat.old"), lastRead);
        } else {
            RunUpdate();
            EXPECT_EQ(Sandbox::Read("kqz.dat"), c.newDat);
            EXPECT_EQ(Sandbox::Read("kqz.dat.old"), other.after.back());
        }
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(other.replaces, c.stops ? std::min(c.writes, 3) : c.writes + 1);
        ExpectNoTemporaryFile();
    }
}

// The replace itself, given the file as read: it goes through only while
// the name still stands for that file as it was read. A clock too coarse
// to tell two writes apart (FAT keeps two seconds) leaves the stamp as it
// was: a small file's bytes still tell.
TEST(FileAsRead, ReplaceGoesThroughOnlyWhileTheFileIsAsRead) {
    struct Case {
        const char* name;
        void (*change)();
        bool stampKept;  // the stamp reads as before the change
        bool replaced;
    };
    const Case cases[] = {
        {"unchanged", [] {}, false, true},
        {"other bytes of the same size, stamp kept", [] { WriteInPlace("OLD"); }, true, false},
        {"removed", [] { fs::remove("kqz.dat"); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        Sandbox::Write("kqz.dat", "old lines\r\n");
        FileAsRead asRead;
        EXPECT_EQ(ReadWholeFile("kqz.dat", &asRead)->View(), "old lines\r\n");
        asRead.hold.reset();  // Windows: let the change in
        c.change();
        if (c.stampKept) {
            FileAsRead now;
            ReadWholeFile("kqz.dat", &now);
            asRead.stamp = now.stamp;
        }
        const auto before = box.Snapshot();
        if (c.replaced) {
            ReplaceWholeFile("kqz.dat", "new\r\n", {.asRead = &asRead});
            EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
        } else {
            EXPECT_THROW(ReplaceWholeFile("kqz.dat", "new\r\n", {.asRead = &asRead}), EFChangedError);
            EXPECT_EQ(box.Snapshot(), before);
        }
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
    }
}

}  // namespace
