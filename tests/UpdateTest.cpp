#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/Update.h"
#include "framework/core/ErrorText.h"
#include "framework/files/Files.h"
#include "tests/ResetRun.h"
#include "tests/RunWays.h"
#include "tests/Sandbox.h"

namespace {

struct MergeCase {
    const char* name;
    std::string upd;
    std::string dat;
    std::string newDat;
    // kqz.dat.old: kqz.dat's lines as read, each ended by CR LF; none: the
    // data file byte for byte, its lines so ended already.
    std::optional<std::string> backup = std::nullopt;
};

// Runs one update in a fresh folder holding the two inputs.
class UpdateRun : public testing::Test {
protected:
    void SetUp() override { ResetRun(); }
    void TearDown() override { ResetRun(); }
    Sandbox box;
};

TEST_F(UpdateRun, MergeCases) {
    const MergeCase cases[] = {
        {"worked example", "name,default,desc\r\n---\r\ncolor,red,the colour\r\n",
         "name,Alice,old\r\ncolor,blue,x\r\nextra,1,2\r\n", "name,Alice,desc\r\n---\r\ncolor,blue,the colour\r\n"},
        {"letter case: data value taken, update key kept", "Farbe,rot,d\r\n", "FARBE,gelb,x\r\n", "Farbe,gelb,d\r\n"},
        {"duplicate update key: only the first takes the value", "k,1,a\r\nK,2,b\r\n", "k,9\r\n",
         "k,9,a\r\nK,2,b\r\n"},
        {"duplicate data key: the later line wins", "k,1,a\r\n", "k,8\r\nk,9\r\n", "k,9,a\r\n"},
        {"data line without comma empties the value", "k,1,a\r\n", "k\r\n", "k,,a\r\n"},
        {"empty update value keeps both commas", "k,,a\r\n", "", "k,,a\r\n"},
        {"empty data value empties the value", "k,1,a\r\n", "k,\r\n", "k,,a\r\n"},
        {"extra update fields are dropped", "k,1,a,b,c\r\n", "", "k,1,a\r\n"},
        {"extra data fields are ignored", "k,1,a\r\n", "k,2,x,y\r\n", "k,2,a\r\n"},
        {"empty update line", "\r\nk,1,a\r\n", "", ",\r\nk,1,a\r\n"},
        {"update line without comma", "k\r\n", "", "k,\r\n"},
        {"separator", "---\r\nk,1,a\r\n", "", "---\r\nk,1,a\r\n"},
        {"separator takes no value", "---\r\nk,1,a\r\n", "---,X\r\nk,2\r\n", "---\r\nk,2,a\r\n"},
        {"separator behind a byte-order mark takes no value", "\xef\xbb\xbf---\r\nk\r\n", "---,X,Y\r\n",
         "\xef\xbb\xbf---\r\nk,\r\n"},
        {"longer separator takes no value", "-----\r\nk,1,a\r\n", "-----,X\r\n", "-----\r\nk,1,a\r\n"},
        {"separator with a description keeps its last character", "---,x,desc\r\n", "", "---,x,desc\r\n"},
        {"separator with empty value keeps its tail", "---,,d\r\n", "", "---,,d\r\n"},
        {"longer dash line", "-----\r\nk,1,a\r\n", "", "-----\r\nk,1,a\r\n"},
        // One line that names a key among those that name none is an update.
        {"one key among separators and blank lines", "---\r\n\t\r\n-----\r\nk,1,a\r\n--- x\r\n",
         "K,9\r\n---,X\r\n", "---\r\n\t,\r\n-----\r\nk,9,a\r\n--- x\r\n"},
        {"a key between blanks", " \tk\t \r\n", " \tk\t ,7\r\n", " \tk\t ,7,\r\n"},
        {"a separator with a comma names a key", "\xef\xbb\xbf---,1,a\r\n---\r\n", "---,2\r\n",
         "\xef\xbb\xbf---,2,a\r\n---\r\n"},
        {"data value with spaces kept byte for byte", "k,1,a\r\n", "k, v \xe4 ,z\r\n", "k, v \xe4 ,a\r\n"},
        {"line breaks normalised", "a,1,x\nb,2,y\rc,3,z", "b,7", "a,1,x\r\nb,7,y\r\nc,3,z\r\n", "b,7\r\n"},
        {"data line breaks normalised in the backup", "a,1,x\r\nb,2,y\r\n", "a,5\nb,6\rz,7\r\n\n",
         "a,5,x\r\nb,6,y\r\n", "a,5\r\nb,6\r\nz,7\r\n\r\n"},
        {"keys differ by a space", "k,1,a\r\n", "k ,2\r\n", "k,1,a\r\n"},
        {"byte-order mark before the data file's first key", "name,default,d\r\ncolor,red,c\r\n",
         "\xef\xbb\xbfname,Alice\r\ncolor,blue\r\n", "name,Alice,d\r\ncolor,blue,c\r\n"},
        {"byte-order mark before the update file's first key stays", "\xef\xbb\xbfname,default,d\r\n",
         "NAME,Alice\r\n", "\xef\xbb\xbfname,Alice,d\r\n"},
        {"byte-order marks on both", "\xef\xbb\xbf---\r\nname,default,d\r\n", "\xef\xbb\xbfname,Alice\r\n",
         "\xef\xbb\xbf---\r\nname,Alice,d\r\n"},
        {"byte-order mark alone", "\xef\xbb\xbf\r\nk,1,a\r\n", "\xef\xbb\xbf,x\r\nk,2\r\n",
         "\xef\xbb\xbf,x,\r\nk,2,a\r\n"},
        // A data key with the very bytes of an update key goes to the first
        // entry with those bytes, in order or not; only a key without one
        // goes to the first entry equal to it.
        {"byte-identical key with an earlier twin in other case", "Name,1,a\r\nname,2,b\r\n", "name,9\r\n",
         "Name,1,a\r\nname,9,b\r\n"},
        {"key without a byte-identical entry takes the first equal", "Name,1,a\r\nname,2,b\r\n", "NAME,9\r\n",
         "Name,9,a\r\nname,2,b\r\n"},
        {"data in the update's order: each twin keeps its value", "A,1,x\r\nb,2,y\r\na,3,z\r\n",
         "A,7\r\nb,8\r\na,9\r\n", "A,7,x\r\nb,8,y\r\na,9,z\r\n"},
        {"update key repeated byte for byte after its twin", "k,1,a\r\nK,2,b\r\nK,3,c\r\n", "k,5\r\nK,6\r\nK,7\r\n",
         "k,5,a\r\nK,7,b\r\nK,3,c\r\n"},
        {"three twins, data out of order", "ab,1,x\r\nAB,2,y\r\naB,3,z\r\n", "aB,7\r\nAb,8\r\nab,9\r\n",
         "ab,9,x\r\nAB,2,y\r\naB,7,z\r\n"},
        {"data in order with dropped and new keys", "a,1,x\r\nneu,2,y\r\nb,3,z\r\nc,4,w\r\n",
         "a,5\r\nalt,6\r\nb,7\r\nc,8\r\n", "a,5,x\r\nneu,2,y\r\nb,7,z\r\nc,8,w\r\n"},
        {"data longer than the update, same key again", "a,1,x\r\n", "a,2\r\na,3\r\n", "a,3,x\r\n"},
        {"data key in order but a twin of an earlier entry", "x,1,a\r\ny,2,b\r\nX,3,c\r\n",
         "y,5\r\nX,6\r\nx,7\r\n", "x,7,a\r\ny,5,b\r\nX,6,c\r\n"},
    };
    // On one thread, with every run on two (the data lines matched in two
    // parts, the later part's values winning), and with the data file read
    // in pieces of 1, 2, 3 and 7 bytes (lines and CR LF pairs split).
    const auto ways = {OneThread(),
                       TwoThreads(),
                       InPieces(1).OnOneThread(),
                       InPieces(2).OnOneThread(),
                       InPieces(3).OnOneThread(),
                       InPieces(7).OnOneThread()};
    ForEachRunWay(ways, [&](const RunWay&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ResetRun();
            Sandbox::Write("kqz.upd", c.upd);
            Sandbox::Write("kqz.dat", c.dat);
            std::filesystem::remove("kqz.dat.old");
            RunUpdate();
            EXPECT_FALSE(LoadFailed);
            EXPECT_EQ(Sandbox::Read("kqz.dat"), c.newDat);
            EXPECT_TRUE(Sandbox::Exists("kqz.dat.old"));
            EXPECT_EQ(Sandbox::Read("kqz.dat.old"), c.backup.value_or(c.dat));
            EXPECT_EQ(Sandbox::Read("kqz.upd"), c.upd);
            EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
            EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat.old")));
        }
    });
}

TEST_F(UpdateRun, WorkedExampleListsAndBackup) {
    Sandbox::Write("kqz.upd", "name,default,desc\r\n---\r\ncolor,red,the colour\r\n");
    Sandbox::Write("kqz.dat", "name,Alice,old\ncolor,blue,x\nextra,1,2");
    Sandbox::Write("kqz.dat.old", "an earlier backup\r\n");
    RunUpdate();
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "name,Alice,old\r\ncolor,blue,x\r\nextra,1,2\r\n");
    using Lines = std::vector<std::string>;
    EXPECT_EQ(KeyList.Items(), (Lines{"name", "---", "color"}));
    EXPECT_EQ(ValueList.Items(), (Lines{"Alice", "", "blue"}));
    EXPECT_EQ(TailList.Items(), (Lines{"desc", "", "the colour"}));
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "name,Alice,desc\r\n---\r\ncolor,blue,the colour\r\n");
}

// A run whose rebuilt lines are the data file's bytes already writes
// neither file; any other difference, line breaks included, is written.
TEST_F(UpdateRun, RunThatChangesNothingWritesNothing) {
    struct Case {
        const char* name;
        std::string dat;
        bool backup;      // an older kqz.dat.old lies beside it
        bool writes;      // both files are written
        std::string newBackup = "";  // written: kqz.dat's lines, each ended by CR LF
    };
    const std::string upd = "name,default,desc\r\n---\r\ncolor,red,the colour\r\n";
    const std::string same = "name,Alice,desc\r\n---\r\ncolor,blue,the colour\r\n";
    const Case cases[] = {
        {"up to date, with a backup", same, true, false},
        {"up to date, no backup", same, false, false},
        {"same lines with LF", "name,Alice,desc\n---\ncolor,blue,the colour\n", true, true, same},
        {"same lines, no final CR LF", same.substr(0, same.size() - 2), true, true, same},
        {"same lines, one more empty line", same + "\r\n", true, true, same + "\r\n"},
        {"one description differs", "name,Alice,desc\r\n---\r\ncolor,blue,old text\r\n", true, true,
         "name,Alice,desc\r\n---\r\ncolor,blue,old text\r\n"},
    };
    // Written files get a new time; the inputs are dated two days back to
    // tell (compared loosely: Windows keeps times in coarser steps).
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto past = now - std::chrono::hours(48);
    const auto dated = [&](const char* name) {
        return std::filesystem::last_write_time(name) < now - std::chrono::hours(1);
    };
    // The data file read whole, and in pieces of 3 bytes (read again to be
    // compared with the new lines).
    ForEachRunWay({Whole(), InPieces(3)}, [&](const RunWay&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Sandbox inner;
            ResetRun();
            Sandbox::Write("kqz.upd", upd);
            Sandbox::Write("kqz.dat", c.dat);
            if (c.backup) Sandbox::Write("kqz.dat.old", "the real old lines\r\n");
            for (const char* name : {"kqz.upd", "kqz.dat", "kqz.dat.old"})
                if (Sandbox::Exists(name)) std::filesystem::last_write_time(name, past);
            const auto before = inner.Snapshot();
            RunUpdate();
            EXPECT_FALSE(LoadFailed);
            EXPECT_EQ(Sandbox::Read("kqz.dat"), same);
            if (c.writes) {
                EXPECT_EQ(Sandbox::Read("kqz.dat.old"), c.newBackup);
                EXPECT_FALSE(dated("kqz.dat"));
            } else {
                EXPECT_EQ(inner.Snapshot(), before);
                EXPECT_TRUE(dated("kqz.dat"));
                if (c.backup) {
                    EXPECT_TRUE(dated("kqz.dat.old"));
                }
            }
            EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
            EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat.old")));
        }
    });
}

// Retrying an update that went through (say, after a power cut hid the
// outcome) keeps the backup of the real old lines.
TEST_F(UpdateRun, SecondRunKeepsTheRealBackup) {
    Sandbox::Write("kqz.upd", "name,default,desc\r\ncolor,red,the colour\r\n");
    Sandbox::Write("kqz.dat", "name,Alice,old\r\ncolor,blue,x\r\ndropped,1,2\r\n");
    RunUpdate();
    const auto first = box.Snapshot();
    EXPECT_EQ(first.at("kqz.dat.old"), "name,Alice,old\r\ncolor,blue,x\r\ndropped,1,2\r\n");
    ResetRun();
    RunUpdate();
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(box.Snapshot(), first);
}

TEST_F(UpdateRun, LoadFailuresSetFlagAndWriteNothing) {
    struct Case {
        const char* name;
        bool dat;
        bool upd;
        bool datIsFolder;
        const char* failed;  // the file the load failure names: kqz.dat's first
        const char* problem;  // its detail's first line
    };
    const Case cases[] = {
        {"update file missing", true, false, false, "kqz.upd", "Die Datei kqz.upd wurde nicht gefunden (Systemfehler 2)."},
        {"data file missing", false, true, false, "kqz.dat", "Die Datei kqz.dat wurde nicht gefunden (Systemfehler 2)."},
        {"both missing", false, false, false, "kqz.dat", "Die Datei kqz.dat wurde nicht gefunden (Systemfehler 2)."},
        {"data file is a folder", false, true, true, "kqz.dat",
         "Die Datei kqz.dat ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät."},
    };
    ForEachRunWay({Whole(), InPieces(2)}, [&](const RunWay&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Sandbox inner;  // a fresh folder per case
            ResetRun();
            if (c.dat) Sandbox::Write("kqz.dat", "k,1,a\r\n");
            if (c.upd) Sandbox::Write("kqz.upd", "k,2,b\r\n");
            if (c.datIsFolder) std::filesystem::create_directory("kqz.dat");
            Sandbox::Write("kqz.dat.old", "old backup");
            const auto before = inner.Snapshot();
            RunUpdate();
            EXPECT_TRUE(LoadFailed);
            EXPECT_EQ(LoadError.file, c.failed);
            EXPECT_EQ(LoadError.op, FileOp::Open);
            const std::string detail = DetailOf(LoadError);
            EXPECT_EQ(detail.substr(0, detail.find('\n')), c.problem);
            EXPECT_EQ(inner.Snapshot(), before);
        }
    });
}

// The line with one comma: named by its number as the reading rule counts
// lines, and shown (the first 60 characters of a long one).
TEST_F(UpdateRun, UpdateLineWithOneCommaStopsBeforeWriting) {
    struct Case {
        const char* name;
        std::string upd;
        long long line;
        std::string shown;  // the detail's first line
    };
    const std::string longKey(100, 'x');
    const Case cases[] = {
        {"CR LF", "a,1,x\r\nb,2\r\nc,3,z\r\n", 2, "Die Datei kqz.upd, Zeile 2: „b,2“"},
        {"lone CR and lone LF", "a,1,x\rb,2,y\nc,3\r\n", 3, "Die Datei kqz.upd, Zeile 3: „c,3“"},
        {"empty lines count", "a,1,x\r\n\r\n\n\rb,\r\n", 5, "Die Datei kqz.upd, Zeile 5: „b,“"},
        {"behind a byte-order mark", "\xef\xbb\xbf" "b,2\r\nc,3,z\r\n", 1, "Die Datei kqz.upd, Zeile 1: „b,2“"},
        {"long line cut", "a,1,x\r\n" + longKey + ",2\r\n", 2,
         "Die Datei kqz.upd, Zeile 2: „" + longKey.substr(0, 60) + "…“"},
        {"a control character written out", "k\x1b[2J,2\r\n", 1, "Die Datei kqz.upd, Zeile 1: „k\\e[2J,2“"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox inner;
        ResetRun();
        Sandbox::Write("kqz.upd", c.upd);
        Sandbox::Write("kqz.dat", "a,9,q\r\n");
        Sandbox::Write("kqz.dat.old", "previous");
        const auto before = inner.Snapshot();
        try {
            RunUpdate();
            ADD_FAILURE() << "no error";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), "Der Index der Liste überschreitet das Maximum (2)");
            EXPECT_EQ(e.Cause().file, "kqz.upd");
            EXPECT_EQ(e.Cause().refusal, Refusal::BadLine);
            EXPECT_EQ(e.Cause().line, c.line);
            EXPECT_EQ(DetailOf(e.Cause()),
                      c.shown + "\nHier fehlt das zweite Komma: Jede Zeile muss die Form "
                                "Schlüssel,Wert,Beschreibung haben.");
        }
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(inner.Snapshot(), before);
    }
}

// What the run did, in the line under "wurde aktualisiert": entries that
// kept their value, new ones, and data lines whose key the update dropped.
// A dry run finds the same, lists the dropped keys, and writes nothing.
TEST_F(UpdateRun, CountsWhatTheRunDid) {
    struct Case {
        const char* name;
        std::string upd;
        std::string dat;
        RunCounts counts;  // the dropped keys as a dry run lists them
    };
    using Keys = std::vector<std::string>;
    const Case cases[] = {
        {"worked example", "name,default,desc\r\n---\r\ncolor,red,the colour\r\n",
         "name,Alice,old\r\ncolor,blue,x\r\nextra,1,2\r\n", {2, 0, 1, false, Keys{"extra"}}},
        {"no data lines", "a,1,x\r\nb,2,y\r\n", "", {0, 2, 0, false, {}}},
        // The twin that stands byte for byte takes the value; its equal is new.
        {"a twin in the update", "k,1,a\r\nK,2,b\r\n", "K,9\r\n", {1, 1, 0, false, {}}},
        {"both twins in the data", "k,1,a\r\nK,2,b\r\n", "k,8\r\nK,9\r\n", {2, 0, 0, false, {}}},
        // Separators are no entries: neither kept nor new nor dropped.
        {"separators", "---\r\nk,1,a\r\n-----\r\n", "---\r\nk,2\r\n-----,X\r\nz,3\r\n",
         {1, 0, 1, false, Keys{"z"}}},
        {"a separator only the data has", "k,1,a\r\n", "---\r\nk,2\r\n", {1, 0, 0, false, {}}},
        // A data key repeated: one entry kept; each line of a dropped key
        // counts, in the data file's order, with its own spelling.
        {"repeated data keys", "k,1,a\r\n", "q,1\r\nk,8\r\nK,9\r\nQ,2\r\n", {1, 0, 2, false, Keys{"q", "Q"}}},
        {"repeated update key", "k,1,a\r\nk,2,b\r\n", "k,9\r\n", {1, 1, 0, false, {}}},
        {"empty lines are no entries", "\r\nk,1,a\r\n", "\r\nk,2\r\n\r\n", {1, 0, 0, false, {}}},
        // The data file's first key without its byte-order mark; a key with a
        // blank and an umlaut as it stands.
        {"dropped keys as they stand", "k,1,a\r\n", "\xef\xbb\xbf" "alt,1\r\nk,2\r\nGr\xc3\xb6\xc3\x9f" "e x,3\r\n",
         {1, 0, 2, false, Keys{"alt", "Gr\xc3\xb6\xc3\x9f" "e x"}}},
        {"unchanged: nothing written", "k,1,a\r\n---\r\nn,2,b\r\n", "k,7,a\r\n---\r\nn,2,b\r\n",
         {2, 0, 0, true, {}}},
    };
    // On one thread, on two, and with the data file read in pieces of 4 bytes.
    for (const RunMode mode : {RunMode::Update, RunMode::DryRun})
    ForEachRunWay({OneThread(), TwoThreads(), InPieces(4).OnTwoThreads()}, [&](const RunWay&) {
        for (const auto& c : cases) {
            const bool dry = mode == RunMode::DryRun;
            SCOPED_TRACE(std::string(c.name) + (dry ? ", dry run" : ""));
            Sandbox inner;
            ResetRun();
            Sandbox::Write("kqz.upd", c.upd);
            Sandbox::Write("kqz.dat", c.dat);
            const auto before = inner.Snapshot();
            RunUpdate(mode);
            EXPECT_FALSE(LoadFailed);
            EXPECT_EQ(LastRun.kept, c.counts.kept);
            EXPECT_EQ(LastRun.added, c.counts.added);
            EXPECT_EQ(LastRun.dropped, c.counts.dropped);
            EXPECT_EQ(LastRun.unchanged, c.counts.unchanged);
            EXPECT_EQ(LastRun.droppedKeys, dry ? c.counts.droppedKeys : Keys{});
            if (dry) EXPECT_EQ(inner.Snapshot(), before);
            else EXPECT_EQ(Sandbox::Exists("kqz.dat.old"), !c.counts.unchanged);
        }
    });
}

// A dry run raises what the update would, and leaves the folder as it was.
TEST_F(UpdateRun, DryRunFailsAsTheUpdateWould) {
    const std::pair<const char*, std::string> inputs[] = {
        {"a line without its second comma", "k,1\r\n"},
        {"no entries", "---\r\n"},
        {"a NUL byte", std::string("k,1,a\r\n\0,2,b\r\n", 14)},
    };
    for (const auto& [name, upd] : inputs) {
        SCOPED_TRACE(name);
        Sandbox inner;
        ResetRun();
        Sandbox::Write("kqz.upd", upd);
        Sandbox::Write("kqz.dat", "k,9\r\n");
        const auto before = inner.Snapshot();
        std::string updated, dry;
        try {
            RunUpdate(RunMode::DryRun);
        } catch (const Exception& e) {
            dry = e.Message() + "|" + DetailOf(e.Cause());
        }
        EXPECT_EQ(inner.Snapshot(), before);
        try {
            RunUpdate();
        } catch (const Exception& e) {
            updated = e.Message() + "|" + DetailOf(e.Cause());
        }
        EXPECT_FALSE(dry.empty());
        EXPECT_EQ(dry, updated);
    }
    // An input missing: the load failure, nothing created.
    Sandbox inner;
    ResetRun();
    Sandbox::Write("kqz.dat", "k,9\r\n");
    RunUpdate(RunMode::DryRun);
    EXPECT_TRUE(LoadFailed);
    EXPECT_EQ(LoadError.file, "kqz.upd");
    EXPECT_EQ(inner.Snapshot().size(), 1u);
}

// kqz.dat.old that is kqz.dat under a second name: the run does not wait on
// its own hold of kqz.dat, and the backup becomes a file of its own with the
// old lines.
TEST_F(UpdateRun, BackupThatIsAHardLinkOfTheDataFileBecomesItsOwnFile) {
    Sandbox::Write("kqz.upd", "k,2,a\r\n");
    Sandbox::Write("kqz.dat", "k,1\r\n");
    std::filesystem::create_hard_link("kqz.dat", "kqz.dat.old");
    RunUpdate();
    EXPECT_FALSE(LoadFailed);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "k,1,a\r\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "k,1\r\n");
    EXPECT_EQ(std::filesystem::hard_link_count("kqz.dat.old"), 1u);
    EXPECT_FALSE(NamesOneFile("kqz.dat", "kqz.dat.old"));
}

// An update that names no key would leave kqz.dat no value, and the next
// update would back that up over the user's values: it is refused before
// anything is written. Blank lines and separators name no key.
TEST_F(UpdateRun, UpdateWithoutEntriesIsRefused) {
    const std::pair<const char*, std::string> refused[] = {
        {"empty file", ""},
        {"byte-order mark only", "\xef\xbb\xbf"},
        {"byte-order mark and a line break", "\xef\xbb\xbf\r\n"},
        {"empty lines only", "\r\n\n\r"},
        {"separators only", "---\r\n-----\r\n"},
        {"a separator among empty lines", "\r\n---\r\n\r\n"},
        {"byte-order mark and a separator", "\xef\xbb\xbf---"},
        {"separators with text after the dashes", "---abc\n----- x\r"},
        {"blanks and tabs only", " \r\n\t\t\r\n \t \n"},
        {"blank lines and separators, no line break at the end", "\t\n---\n  "},
    };
    for (const auto& [what, upd] : refused) {
        SCOPED_TRACE(what);
        Sandbox inner;
        ResetRun();
        Sandbox::Write("kqz.dat", "password,hunter2\r\n");
        Sandbox::Write("kqz.dat.old", "older,1\r\n");
        Sandbox::Write("kqz.upd", upd);
        const auto before = inner.Snapshot();
        try {
            RunUpdate();
            ADD_FAILURE() << "no error";
        } catch (const ENoEntriesError& e) {
            EXPECT_EQ(ExceptionReportText(e), "Die Datei kqz.upd enthält keine Einträge.");
        }
        EXPECT_FALSE(LoadFailed);
        EXPECT_EQ(inner.Snapshot(), before);
    }
}

TEST_F(UpdateRun, NulByteStopsBeforeWritingAndNamesFirstFile) {
    struct Case {
        std::string dat;
        std::string upd;
        std::string message;
        Refusal why = Refusal::NulByte;
    };
    const std::string nul("x\0y", 3);
    // Notepad's "Unicode": UTF-16 with its mark, either byte order, or
    // without one.
    const auto utf16 = [](std::string_view text, bool big, bool mark) {
        std::string out = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (const char c : text) out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const Case cases[] = {
        {"k,1," + nul + "\r\nz,2,3\r\n", "k,1,a\r\n",
         "Datei kqz.dat enthält ein Nullzeichen und kann nicht verarbeitet werden"},
        {"k,1,a\r\n", "k,1,a\r\n" + nul, "Datei kqz.upd enthält ein Nullzeichen und kann nicht verarbeitet werden"},
        {nul, nul, "Datei kqz.dat enthält ein Nullzeichen und kann nicht verarbeitet werden"},
        {std::string("a\0b\0", 4), "k,1,a\r\n", "Datei kqz.dat enthält ein Nullzeichen und kann nicht verarbeitet werden"},
        {utf16("k,1,x\r\n", false, true), "k,1,a\r\n",
         "Datei kqz.dat enthält ein Nullzeichen und kann nicht verarbeitet werden", Refusal::Utf16Text},
        {"k,1,x\r\n", utf16("k,1,a\r\n", true, true),
         "Datei kqz.upd enthält ein Nullzeichen und kann nicht verarbeitet werden", Refusal::Utf16Text},
        {"k,1,x\r\n", utf16("key,1,a\r\n", false, false),
         "Datei kqz.upd enthält ein Nullzeichen und kann nicht verarbeitet werden", Refusal::Utf16Text},
    };
    // kqz.dat read whole, and in pieces (looked through first for its faults).
    ForEachRunWay({Whole(), InPieces(2)}, [&](const RunWay&) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            Sandbox inner;
            ResetRun();
            Sandbox::Write("kqz.dat", c.dat);
            Sandbox::Write("kqz.upd", c.upd);
            const auto before = inner.Snapshot();
            try {
                RunUpdate();
                ADD_FAILURE() << "no error";
            } catch (const ENulCharError& e) {
                EXPECT_EQ(e.Message(), c.message);
                EXPECT_EQ(e.Cause().refusal, c.why);
            }
            EXPECT_EQ(inner.Snapshot(), before);
        }
    });
}

TEST_F(UpdateRun, ReadOnlyBackupStopsBeforeDataFileChanges) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "k,2,b\r\n");
    Sandbox::Write("kqz.dat.old", "old backup\r\n");
    std::filesystem::permissions("kqz.dat.old", std::filesystem::perms::owner_read);
    const auto before = box.Snapshot();
    try {
        RunUpdate();
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Datei kqz.dat.old kann nicht erstellt werden");
    }
    EXPECT_EQ(box.Snapshot(), before);
}

TEST_F(UpdateRun, ReadOnlyDataFileKeepsOldContentBesideNewBackup) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "k,2,b\n");
    std::filesystem::permissions("kqz.dat", std::filesystem::perms::owner_read);
    try {
        RunUpdate();
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
        // The headline names kqz.dat only: the detail says the backup is made.
        EXPECT_EQ(DetailOf(e.Cause()), "Die Datei kqz.dat ist schreibgeschützt.\n"
                                       "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal.\n"
                                       "Die alten Zeilen von kqz.dat stehen schon in kqz.dat.old; kqz.dat selbst "
                                       "ist unverändert.");
    }
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "k,2,b\n");
    EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "k,2,b\r\n");
    EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
}

}  // namespace
