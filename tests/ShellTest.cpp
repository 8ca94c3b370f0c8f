// The shell against the recording backend: what the user would be shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/Messages.h"
#include "app/Program.h"
#include "app/Unit1.h"
#include "app/Usage.h"
#include "framework/core/ErrorText.h"
#include "framework/core/Process.h"
#include "framework/files/Files.h"
#include "framework/files/Waiting.h"
#include "framework/forms/Forms_record.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

using gui::RecordedEvent;

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
using Icon = gui::Backend::Icon;

// A fresh application object, engine state and recording per test.
class Shell : public testing::Test {
protected:
    Shell() : saved_(Application) {
        app_ = std::make_unique<TApplication>();
        Application = app_.get();
        Form1 = nullptr;
        gui::Recorded().clear();
        ResetRun();
    }
    ~Shell() override {
        app_.reset();
        Application = saved_;
        Form1 = nullptr;
        ResetRun();
    }
    std::vector<RecordedEvent::Kind> Kinds() const {
        std::vector<RecordedEvent::Kind> kinds;
        for (const auto& e : gui::Recorded()) kinds.push_back(e.kind);
        return kinds;
    }
    std::vector<RecordedEvent> Messages() const {
        std::vector<RecordedEvent> boxes;
        for (const auto& e : gui::Recorded())
            if (e.kind == RecordedEvent::Message) boxes.push_back(e);
        return boxes;
    }

    Sandbox box;
    TApplication* saved_;
    std::unique_ptr<TApplication> app_;
};

TEST_F(Shell, SuccessShowsMessageBeforeTheWindowAndCloses) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "K,2,b\r\n");
    EXPECT_EQ(ProgramMain(), OutcomeExitStatus(true));
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "k,2,a\r\n");
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(Application->Terminated());
    // The box comes while the window is still hidden; it is shown only after.
    using K = RecordedEvent::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Open, K::Create, K::Message, K::Show}));
    const auto boxes = Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Die Datei kqz.dat wurde aktualisiert.");
    EXPECT_EQ(boxes[0].detail, "1 Eintrag behält seinen Wert, 0 sind neu, 0 alte Einträge entfallen.");
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].icon, Icon::None);
}

TEST_F(Shell, UnreadableInputShowsTwoLineMessage) {
    Sandbox::Write("kqz.dat", "k,2,b\r\n");
    EXPECT_EQ(ProgramMain(), OutcomeExitStatus(false));
    const auto boxes = Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
              "Verzeichnis wie der kqeupdater befinden!");
    // Which of the two, the folder searched, and the system's code (2 is
    // "not found" on both platforms).
    EXPECT_EQ(boxes[0].detail, "Die Datei kqz.upd im Ordner „" + Utf8(std::filesystem::current_path()) +
                                   "“ wurde nicht gefunden (Systemfehler 2).\n"
                                   "Legen Sie die Datei in den Ordner, in dem der kqeupdater gestartet wird.");
    EXPECT_EQ(boxes[0].icon, Icon::None);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "k,2,b\r\n");
    EXPECT_FALSE(Sandbox::Exists("kqz.dat.old"));
}

TEST_F(Shell, EscapedErrorsGoToStopBoxWithoutForm) {
    struct Case {
        const char* name;
        std::string upd;
        std::string dat;
        bool readOnlyBackup;
        std::string shown;
        std::string detail;
    };
    const Case cases[] = {
        {"update line with one comma", "a,1,x\r\nb,2\r\n", "a,9\r\n", false,
         "Der Index der Liste überschreitet das Maximum (2)",
         "Die Datei kqz.upd, Zeile 2: „b,2“\n"
         "Hier fehlt das zweite Komma: Jede Zeile muss die Form Schlüssel,Wert,Beschreibung haben."},
        {"read-only backup", "a,1,x\r\n", "a,9\r\n", true, "Datei kqz.dat.old kann nicht erstellt werden.",
         "Die Datei kqz.dat.old ist schreibgeschützt.\n"
         "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal."},
        {"NUL byte", "a,1,x\r\n", std::string("a,9\0\r\n", 6), false,
         "Datei kqz.dat enthält ein Nullzeichen und kann nicht verarbeitet werden.",
         "Die Datei kqz.dat enthält ein Nullzeichen (ein Byte 0) und ist damit keine reine Textdatei.\n"
         "Entfernen Sie das Nullzeichen mit einem Editor oder nehmen Sie die Datei aus einer Sicherung."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox inner;
        app_ = std::make_unique<TApplication>();
        Application = app_.get();
        gui::Recorded().clear();
        ResetRun();
        Sandbox::Write("kqz.upd", c.upd);
        Sandbox::Write("kqz.dat", c.dat);
        Sandbox::Write("kqz.dat.old", "old backup\r\n");
        if (c.readOnlyBackup)
            std::filesystem::permissions("kqz.dat.old", std::filesystem::perms::owner_read);
        const auto before = inner.Snapshot();

        EXPECT_EQ(ProgramMain(), OutcomeExitStatus(false));
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(Application->MainForm(), nullptr);
        using K = RecordedEvent::Kind;
        // The half-built window is destroyed and never shown.
        EXPECT_EQ(Kinds(), (std::vector<K>{K::Open, K::Create, K::Destroy, K::Message}));
        const auto boxes = Messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.shown);
        EXPECT_EQ(boxes[0].detail, c.detail);
        EXPECT_EQ(boxes[0].icon, Icon::Stop);
        EXPECT_EQ(boxes[0].caption, Application->Title());
        EXPECT_EQ(inner.Snapshot(), before);
    }
}

// Nothing to change is success too: the status is that of an update.
TEST_F(Shell, NothingToChangeIsSuccess) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "k,2,a\r\n");
    const auto before = box.Snapshot();
    EXPECT_EQ(ProgramMain(), OutcomeExitStatus(true));
    EXPECT_EQ(box.Snapshot(), before);
    const auto boxes = Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Die Datei kqz.dat ist schon auf dem neuesten Stand.");
    EXPECT_EQ(boxes[0].detail, "Es wurde nichts geschrieben; kqz.dat.old blieb, wie sie war.");
}

// Arguments the program does not take: a usage error before anything is
// opened, the window system included.
TEST_F(Shell, UsageErrorsTouchNothing) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "K,2,b\r\n");
    const auto before = box.Snapshot();
    const std::vector<std::string> cases[] = {
        {"--bogus"}, {"-H"}, {""}, {"--no-window", "-n"}, {"--help", "--version"}, {"--version", "--version"}, {"kqz.dat"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        EXPECT_EQ(ProgramMain(args), kUsageErrorStatus);
        EXPECT_TRUE(gui::Recorded().empty());
        EXPECT_EQ(Form1, nullptr);
        EXPECT_EQ(box.Snapshot(), before);
    }
}

// Another program that saves kqz.dat at every replace: after three runs the
// stop box says so, no window is shown, and its last save stays.
TEST_F(Shell, DataFileChangedAtEveryRunShowsStopBox) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "k,2,b\r\n");
    SetBeforeRenameHook([](const std::string& fileName) {
        if (fileName == "kqz.dat") Sandbox::Write("kqz.dat", Sandbox::Read("kqz.dat") + "k,3\r\n");
    });
    EXPECT_EQ(ProgramMain(), OutcomeExitStatus(false));
    SetBeforeRenameHook(nullptr);
    EXPECT_EQ(Form1, nullptr);
    const auto boxes = Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Datei kqz.dat wurde während der Aktualisierung von einem anderen Programm\n"
              "geändert. Die Änderung bleibt erhalten; bitte starten Sie noch einmal.");
    EXPECT_EQ(boxes[0].detail,
              "Ein anderes Programm hat die Datei kqz.dat während der Aktualisierung geändert.\n"
              "Schließen Sie das Programm, das die Datei schreibt, und starten Sie noch einmal.");
    EXPECT_EQ(boxes[0].icon, Icon::Stop);
    EXPECT_EQ(Sandbox::Read("kqz.dat"), "k,2,b\r\nk,3\r\nk,3\r\nk,3\r\n");
}

// A wait in the file layer (a file another program holds) is shown through
// the backend, once however deeply the waits nest, and ends.
TEST_F(Shell, WaitsAreShownByTheBackend) {
    Application->Initialize();
    {
        ScopedWaiting outer;
        ScopedWaiting inner;
    }
    using K = RecordedEvent::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Open, K::WaitBegins, K::WaitEnds}));
}

// The second thread of a big run may wait for a held file too; it owns no
// window, so its wait is not shown and it never enters the GUI.
TEST_F(Shell, WaitsOnAnotherThreadAreNotShown) {
    Application->Initialize();
    bool other = true;
    std::thread([&other] {
        ScopedWaiting wait;
        other = OnWindowThread();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_TRUE(OnWindowThread());
    using K = RecordedEvent::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Open}));
}

TEST_F(Shell, WindowIsBuiltFromTheDesign) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "");
    ProgramMain();
    ASSERT_FALSE(gui::Recorded().empty());
    const auto& created = gui::Recorded()[1];
    ASSERT_EQ(created.kind, RecordedEvent::Create);
    const gui::WindowLayout& s = created.layout;
    EXPECT_EQ(s.caption, "kqz.dat aktualisieren");
    EXPECT_EQ(s.left, 210);
    EXPECT_EQ(s.top, 400);
    // AutoSize: the client area fits the bar, the border band lies around it.
    EXPECT_EQ(s.clientWidth, 310);
    EXPECT_EQ(s.clientHeight, 26);
    EXPECT_EQ(s.borderWidth, 5);
    EXPECT_EQ(s.color, clBtnFace);
    EXPECT_EQ(s.font.Name, "MS Sans Serif");
    EXPECT_EQ(s.font.Height, -11);
    EXPECT_EQ(s.bar.Width, 300);
    EXPECT_EQ(s.bar.Height, 16);
    EXPECT_EQ(s.bar.Min, 0);
    EXPECT_EQ(s.bar.Max, 100);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(Form1->Name, "Form1");
    EXPECT_EQ(Form1->ClientWidth, 300);
    EXPECT_EQ(Form1->ClientHeight, 16);
    EXPECT_EQ(Form1->ProgressBar1->Name, "ProgressBar1");
    EXPECT_EQ(Form1->ProgressBar1->Position, 0);
}

TEST_F(Shell, CloseBoxEndsTheLoop) {
    Sandbox::Write("kqz.upd", "k,1,a\r\n");
    Sandbox::Write("kqz.dat", "");
    Application->CreateForm(Form1);
    EXPECT_FALSE(Application->Terminated());
    gui::RecordedCloseBox();
    EXPECT_TRUE(Application->Terminated());
}

TEST(ReportText, PeriodRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Stream-Write-Fehler", "Stream-Write-Fehler."},
        {"Maximum (2)", "Maximum (2)"},
        {"schon da.", "schon da."},
        {"Achtung!", "Achtung!"},
        {"Ende-", "Ende-"},
        {"Ende/", "Ende/."},
        {"Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f."},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(ExceptionReportText(Exception(message)), shown) << message;
}

// The counts line: singular and plural, the backup named only where an
// entry was dropped.
TEST(RunSummaryText, CountsInWords) {
    const std::pair<RunCounts, std::string> cases[] = {
        {{3, 2, 4, false, {}}, "3 Einträge behalten ihren Wert, 2 sind neu, 4 alte Einträge entfallen "
                           "(sie stehen noch in kqz.dat.old)."},
        {{1, 1, 1, false, {}}, "1 Eintrag behält seinen Wert, 1 ist neu, 1 alter Eintrag entfällt "
                           "(er steht noch in kqz.dat.old)."},
        {{0, 5, 0, false, {}}, "0 Einträge behalten ihren Wert, 5 sind neu, 0 alte Einträge entfallen."},
        {{1234567, 1000, 999, false, {}}, "1.234.567 Einträge behalten ihren Wert, 1.000 sind neu, 999 alte "
                                          "Einträge entfallen (sie stehen noch in kqz.dat.old)."},
        {{7, 0, 0, true, {}}, "Es wurde nichts geschrieben; kqz.dat.old blieb, wie sie war."},
    };
    for (const auto& [counts, line] : cases) EXPECT_EQ(RunSummary(counts), line);
}

// What the user sees without a display: the headline first, a blank line,
// then the detail; the headline alone where there is none.
TEST(WithDetail, HeadlineFirst) {
    EXPECT_EQ(WithDetail("Kopf.", "Zeile 1\nZeile 2"), "Kopf.\n\nZeile 1\nZeile 2");
    EXPECT_EQ(WithDetail("Kopf.", ""), "Kopf.");
}

// The read-me and the manual page list the details as the program shows
// them: each rule's detail stands in the list word for word.
TEST(DetailHelp, ListsTheDetailsAsShown) {
    const auto cause = [](const char* file, Refusal why, FileOp op) {
        ErrorCause c = Refused(why, op);
        c.file = file;
        return c;
    };
    ErrorCause badLine = cause("kqz.upd", Refusal::BadLine, FileOp::Read);
    badLine.line = 2;
    badLine.lineText = "b,2";
    const ErrorCause causes[] = {
        cause("kqz.dat", Refusal::NotAFile, FileOp::Open),      cause("kqz.dat", Refusal::Held, FileOp::Open),
        cause("kqz.dat", Refusal::ReadOnly, FileOp::Create),    cause("kqz.dat", Refusal::LinkNotFollowed, FileOp::Open),
        cause("kqz.dat.old", Refusal::Untouchable, FileOp::Create), cause("kqz.dat", Refusal::Changed, FileOp::Check),
        cause("kqz.dat", Refusal::NulByte, FileOp::Read),       cause("kqz.dat", Refusal::OutOfMemory, FileOp::Read),
        cause("kqz.upd", Refusal::NoEntries, FileOp::Read),     badLine,
        cause("kqz.dat", Refusal::LinkOwnerCannotReach, FileOp::Open),
        cause("kqz.dat.old", Refusal::NotAFile, FileOp::Create),
        cause("kqz.dat", Refusal::Utf16Text, FileOp::Read),
        cause("kqz.dat.old", Refusal::BackupUnderDataLink, FileOp::Create),
    };
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < kDetailHelpCount; ++i)
        listed.push_back(std::string(kDetailHelp[i].says) + "\n" + kDetailHelp[i].todo);
    for (const ErrorCause& c : causes) {
        const std::string detail = DetailOf(c);
        EXPECT_NE(std::find(listed.begin(), listed.end(), detail), listed.end()) << detail;
    }
}

TEST(Title, FromExecutableFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"ravarirada.exe", "ravarirada"},
        {"ravarirada", "ravarirada"},
        {"RAVARIRADA.EXE", "Ravarirada"},
        {"My.Tool.exe", "My"},
        {"kqeUpdater2.exe", "kqeupdater2"},
        {"\xc3\x84RGER.exe", "\xc3\x84rger"},
        // Beyond Latin-1: Polish, Greek and Cyrillic capitals, the first one
        // a two-byte sequence that stays as it is.
        {"\xc5\x81\xc3\x93" "D\xc5\xb9.exe", "\xc5\x81\xc3\xb3" "d\xc5\xba"},
        {"\xce\xa0\xce\xa1\xce\x9f\xce\x93\xce\xa1\xce\x91\xce\x9c\xce\x9c\xce\x91.exe",
         "\xce\xa0\xcf\x81\xce\xbf\xce\xb3\xcf\x81\xce\xb1\xce\xbc\xce\xbc\xce\xb1"},
        {"\xd0\x9f\xd0\xa0\xd0\x9e\xd0\x93\xd0\xa0\xd0\x90\xd0\x9c\xd0\x9c\xd0\x90.exe",
         "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb3\xd1\x80\xd0\xb0\xd0\xbc\xd0\xbc\xd0\xb0"},
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& [file, title] : cases) EXPECT_EQ(TitleFromFileName(file), title) << file;
}

}  // namespace
