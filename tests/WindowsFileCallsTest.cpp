// Each file call the program makes on Windows, made to fail through the
// table of calls (Calls_win32.h): every failure gives its own message,
// the files stay whole, and no temporary file is left; the error keeps
// the step and the system's code, and its detail names the file and why.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/Update.h"
#include "framework/core/ErrorText.h"
#include "framework/core/Errors.h"
#include "framework/core/SystemError.h"
#include "framework/files/Files.h"
#include "tests/FailingFileCalls_win32.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

using failing::Fault;
using failing::Injected;

const char* const kLoad = "load";  // the outcome message of an input that cannot be read
// The backup that stands before the run. It differs from both kOldDat and kBackup, so reading
// kqz.dat.old afterwards tells whether the run replaced it.
const char* const kOldBak = "older\r\n";
const char* const kBackup = "a,OLD\r\n";
// Ends in a bare LF while kBackup holds the same line with CRLF: a backup is written out line by
// line, and a kqz.dat still ending in LF was not rewritten.
const char* const kOldDat = "a,OLD\n";
const char* const kNewDat = "a,OLD,x\r\nb,2,y\r\n";

// One run with one failing call, and what must be seen after it. An updated case has an empty
// message, FileOp::None and an empty problem, the values a cause has when nothing was thrown or
// recorded.
struct Case {
    Fault fault;
    const char* message;  // the stop box's, kLoad, or "" for updated
    bool backedUp;        // kqz.dat.old holds kqz.dat's lines
    FileOp op;            // the step in the error's cause
    const char* problem;  // the detail's first line; its second says what to do
};

// The messages go by the kind of step: a failed create, set time, set attributes or rename of a
// temporary file gives "kann nicht erstellt werden", while write, flush and close share kWrite.
// They name the final file, never the .kqe-tmp one.
const char* const kBakCreate = "Datei kqz.dat.old kann nicht erstellt werden.";
const char* const kDatCreate = "Datei kqz.dat kann nicht erstellt werden.";
const char* const kWrite = "Stream-Write-Fehler.";
// Made from the exception itself, so this expected text follows any change to its wording.
const std::string kChanged = ExceptionReportText(EFChangedError("kqz.dat"));
// Windows words its errors in its own display language, so the text is asked for at run time; just
// the German frame around it is fixed here. These strings must stay defined above kCases, which
// keeps pointers into them: within one source file, such objects are initialized in order of
// definition.
const std::string kIoText = SystemTextOf(ERROR_IO_DEVICE);
const std::string kDeviceText = SystemTextOf(ERROR_NOT_SAME_DEVICE);
const std::string kIoRead = "Die Datei kqz.dat kann nicht gelesen werden: " + kIoText + " (Systemfehler 1117).";
const std::string kIoFlushBak =
    "Die Datei kqz.dat.old kann nicht auf den Datenträger geschrieben werden: " + kIoText + " (Systemfehler 1117).";
const std::string kIoFlushDat =
    "Die Datei kqz.dat kann nicht auf den Datenträger geschrieben werden: " + kIoText + " (Systemfehler 1117).";
const std::string kRenameBak = "Die Datei kqz.dat.old kann nicht ersetzt werden: " + kDeviceText + " (Systemfehler 17).";
const std::string kRenameDat = "Die Datei kqz.dat kann nicht ersetzt werden: " + kDeviceText + " (Systemfehler 17).";
// Expected for both set time and set attributes. The detail reads the same for the two, so it is
// the call name in the cause that tells SetFileTime from SetFileAttributesA.
const char* const kBakRights = "Ihnen fehlt das Recht, die Datei kqz.dat.old zu schreiben oder in ihrem Ordner eine Datei anzulegen (Systemfehler 5).";
const char* const kDatRights = "Ihnen fehlt das Recht, die Datei kqz.dat zu schreiben oder in ihrem Ordner eine Datei anzulegen (Systemfehler 5).";
// Shared by a full disk at create and at write: the detail is the same, while the message
// (kBakCreate or kWrite) and the step differ.
const char* const kBakFull = "Auf dem Datenträger ist kein Platz mehr für die Datei kqz.dat.old (Datenträger oder Kontingent voll, Systemfehler 112).";
const char* const kDatFull = "Auf dem Datenträger ist kein Platz mehr für die Datei kqz.dat (Datenträger oder Kontingent voll, Systemfehler 112).";

// A fault gives the call, the file, which such call on that file fails, whether the failure lasts,
// and the code. Lasting matters for codes that are waited out: a rename of kqz.dat.kqe-tmp refused
// with ERROR_SHARING_VIOLATION ends in kDatCreate if it lasts, and in a finished update if it
// happens once. backedUp turns true with the first fault on kqz.dat.kqe-tmp, because the backup is
// already in place before the new data file is begun.
const Case kCases[] = {
    {{"create", "kqz.upd", 1, true, ERROR_ACCESS_DENIED}, kLoad, false, FileOp::Open,
     "Sie haben keine Rechte, die Datei kqz.upd zu lesen (Systemfehler 5)."},
    {{"create", "kqz.dat", 1, true, ERROR_ACCESS_DENIED}, kLoad, false, FileOp::Open,
     "Sie haben keine Rechte, die Datei kqz.dat zu lesen (Systemfehler 5)."},
    {{"read", "kqz.dat", 1, true, ERROR_IO_DEVICE}, kLoad, false, FileOp::Read, kIoRead.c_str()},
    {{"read", "kqz.upd", 1, true, ERROR_NOT_ENOUGH_MEMORY}, kLoad, false, FileOp::Read,
     "Der Arbeitsspeicher reicht für die Datei kqz.upd nicht aus."},
    // Held by another program past the wait (about ten seconds).
    {{"create", "kqz.dat", 1, true, ERROR_SHARING_VIOLATION}, kLoad, false, FileOp::Open,
     "Die Datei kqz.dat wird von einem anderen Programm benutzt (Systemfehler 32)."},
    {{"create", "kqz.dat.old.kqe-tmp", 1, true, ERROR_DISK_FULL}, kBakCreate, false, FileOp::Create, kBakFull},
    {{"write", "kqz.dat.old.kqe-tmp", 1, false, ERROR_DISK_FULL}, kWrite, false, FileOp::Write, kBakFull},
    {{"write", "kqz.dat.old.kqe-tmp", 1, false, ERROR_FILE_TOO_LARGE}, kWrite, false, FileOp::Write,
     "Die Datei kqz.dat.old würde größer, als das System einer Datei erlaubt (Systemfehler 223)."},
    {{"flush", "kqz.dat.old.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, false, FileOp::Flush, kIoFlushBak.c_str()},
    {{"set time", "kqz.dat.old.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kBakCreate, false, FileOp::Rights, kBakRights},
    {{"close", "kqz.dat.old.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, false, FileOp::Flush, kIoFlushBak.c_str()},
    {{"set attributes", "kqz.dat.old.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kBakCreate, false, FileOp::Rights,
     kBakRights},
    {{"rename", "kqz.dat.old.kqe-tmp", 1, true, ERROR_NOT_SAME_DEVICE}, kBakCreate, false, FileOp::Rename,
     kRenameBak.c_str()},
    {{"create", "kqz.dat.kqe-tmp", 1, true, ERROR_DISK_FULL}, kDatCreate, true, FileOp::Create, kDatFull},
    {{"create", "kqz.dat.kqe-tmp", 1, true, ERROR_WRITE_PROTECT}, kDatCreate, true, FileOp::Create,
     "Die Datei kqz.dat liegt auf einem schreibgeschützten Datenträger (Systemfehler 19)."},
    {{"create", "kqz.dat.kqe-tmp", 1, true, ERROR_PATH_NOT_FOUND}, kDatCreate, true, FileOp::Create,
     "Die Datei kqz.dat wurde nicht gefunden (Systemfehler 3)."},
    {{"write", "kqz.dat.kqe-tmp", 1, false, ERROR_DISK_FULL}, kWrite, true, FileOp::Write, kDatFull},
    {{"write", "kqz.dat.kqe-tmp", 1, false, 1295 /* disk quota */}, kWrite, true, FileOp::Write,
     "Auf dem Datenträger ist kein Platz mehr für die Datei kqz.dat (Datenträger oder Kontingent voll, "
     "Systemfehler 1295)."},
    {{"flush", "kqz.dat.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, true, FileOp::Flush, kIoFlushDat.c_str()},
    {{"set time", "kqz.dat.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kDatCreate, true, FileOp::Rights, kDatRights},
    {{"close", "kqz.dat.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, true, FileOp::Flush, kIoFlushDat.c_str()},
    {{"set attributes", "kqz.dat.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kDatCreate, true, FileOp::Rights,
     kDatRights},
    {{"rename", "kqz.dat.kqe-tmp", 1, true, ERROR_NOT_SAME_DEVICE}, kDatCreate, true, FileOp::Rename,
     kRenameDat.c_str()},
    {{"rename", "kqz.dat.kqe-tmp", 1, true, ERROR_SHARING_VIOLATION}, kDatCreate, true, FileOp::Rename,
     "Die Datei kqz.dat wird von einem anderen Programm benutzt (Systemfehler 32)."},
    // The look at kqz.dat just before the swap: gone is another program's change.
    {{"create", "kqz.dat", 2, true, ERROR_FILE_NOT_FOUND}, kChanged.c_str(), true, FileOp::Check,
     "Ein anderes Programm hat die Datei kqz.dat während der Aktualisierung geändert."},
    // Held once, by another program: waited for, then done.
    {{"read", "kqz.dat", 1, false, ERROR_LOCK_VIOLATION}, "", true, FileOp::None, ""},
    {{"create", "kqz.dat.kqe-tmp", 1, false, ERROR_SHARING_VIOLATION}, "", true, FileOp::None, ""},
    {{"create", "kqz.dat", 2, false, ERROR_SHARING_VIOLATION}, "", true, FileOp::None, ""},
    {{"rename", "kqz.dat.kqe-tmp", 1, false, ERROR_SHARING_VIOLATION}, "", true, FileOp::None, ""},
};

// The name in the call table of the call a fault fails.
std::string TableNameOf(const std::string& faulted) {
    // A call named in kCases needs an entry here, or the check of cause.call fails for it.
    const std::pair<const char*, const char*> names[] = {
        {"create", "CreateFileA"},    {"read", "ReadFile"},           {"write", "WriteFile"},
        {"flush", "FlushFileBuffers"}, {"rename", "MoveFileExA"},      {"delete", "DeleteFileA"},
        {"close", "CloseHandle"},     {"set time", "SetFileTime"},    {"set attributes", "SetFileAttributesA"},
    };
    for (const auto& [fault, name] : names)
        if (faulted == fault) return name;
    // Matches no Windows call, so an unlisted name shows up as a failed comparison.
    return "?";
}

// The detail's first line.
std::string Problem(const ErrorCause& cause) {
    const std::string detail = DetailOf(cause);
    // With no line break, find gives npos and substr returns the whole text, so an empty detail
    // stays empty.
    return detail.substr(0, detail.find('\n'));
}

// Results reach the checks by two ways: a stop is thrown as an Exception, whereas an unreadable
// input makes RunUpdate return with LoadFailed and LoadError set. Both are brought into message
// and cause first, so one set of checks serves all the cases.
TEST(WindowsFileCalls, EachFailureHasItsMessageAndCauseAndLosesNothing) {
    for (const Case& c : kCases) {
        // Reads for instance "create kqz.upd #1+", the plus marking a lasting fault.
        SCOPED_TRACE(std::string(c.fault.call) + " " + c.fault.file + " #" + std::to_string(c.fault.nth) +
                     (c.fault.lasting ? "+" : ""));
        Sandbox box;
        // LoadFailed, LoadError and LastRun live outside the loop, so a case must not start with
        // what the one before it left there.
        ResetRun();
        Sandbox::Write("kqz.upd", "a,1,x\r\nb,2,y\r\n");
        Sandbox::Write("kqz.dat", kOldDat);
        // An older backup is there from the start, so the folder holds three files whether or not
        // the run gets as far as replacing it.
        Sandbox::Write("kqz.dat.old", kOldBak);
        std::string message;
        ErrorCause cause;
        {
            // Lives in its own block, so that the fault is over before Sandbox reads the files
            // back.
            const Injected injected(c.fault);
            try {
                RunUpdate();
            } catch (const Exception& e) {
                // Both are copied out here, as the exception is gone once the handler ends.
                message = ExceptionReportText(e);
                cause = e.Cause();
            }
            // Without this, the cases of a hold that passes would succeed even if the faulted call
            // never took place, since their outcome is that of an undisturbed run.
            EXPECT_GE(failing::seen, c.fault.nth) << "the call was never made";
        }
        if (LoadFailed) {
            // kLoad is a marker of this test and no text of the program; it keeps a failed load
            // apart from an update, whose message stays empty.
            message = kLoad;
            cause = LoadError;
        }
        const bool updated = *c.message == '\0';
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(cause.op, c.op);
        // A system call's failure keeps its code and the call's name; a
        // rule's refusal has neither.
        if (!updated && cause.refusal == Refusal::None) {
            // For the first case that is code 5 and "CreateFileA".
            EXPECT_EQ(cause.code, static_cast<long>(c.fault.error));
            EXPECT_EQ(cause.call, TableNameOf(c.fault.call));
        }
        EXPECT_EQ(Problem(cause), c.problem);
        if (updated) {
            // Line a is in both files and counts as kept, line b is new and counts as added.
            EXPECT_EQ(LastRun.kept, 1u);
            EXPECT_EQ(LastRun.added, 1u);
        }
        // After a failure the old bytes must be there unchanged, down to the bare LF.
        EXPECT_EQ(Sandbox::Read("kqz.dat"), updated ? kNewDat : kOldDat);
        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), c.backedUp ? kBackup : kOldBak);
        // kqz.upd, kqz.dat and kqz.dat.old; a leftover .kqe-tmp would make it four.
        EXPECT_EQ(box.Snapshot().size(), 3u);  // no temporary file
    }
    ResetRun();
}

}  // namespace
