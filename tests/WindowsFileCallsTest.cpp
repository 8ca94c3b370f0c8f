// Each file call the program makes on Windows, made to fail through the
// table of calls (FileCalls_win32.h): every failure gives its own message,
// the files stay whole, and no temporary file is left.
#include <gtest/gtest.h>

#include <string>

#include "engine/Update.h"
#include "framework/core/Errors.h"
#include "framework/files/Files.h"
#include "tests/FailingFileCalls_win32.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

using failing::Fault;
using failing::Injected;

const char* const kLoad = "load";  // the outcome message of an input that cannot be read
const char* const kOldBak = "older\r\n";
const char* const kBackup = "a,OLD\r\n";
const char* const kOldDat = "a,OLD\n";
const char* const kNewDat = "a,OLD,x\r\nb,2,y\r\n";

struct Case {
    Fault fault;
    const char* message;  // the stop box's, kLoad, or "" for updated
    bool backedUp;        // kqz.dat.old holds kqz.dat's lines
};

const char* const kBakCreate = "Datei kqz.dat.old kann nicht erstellt werden.";
const char* const kDatCreate = "Datei kqz.dat kann nicht erstellt werden.";
const char* const kWrite = "Stream-Write-Fehler.";
const std::string kChanged = ExceptionReportText(EFChangedError("kqz.dat"));

const Case kCases[] = {
    {{"create", "kqz.upd", 1, true, ERROR_ACCESS_DENIED}, kLoad, false},
    {{"create", "kqz.dat", 1, true, ERROR_ACCESS_DENIED}, kLoad, false},
    {{"read", "kqz.dat", 1, true, ERROR_IO_DEVICE}, kLoad, false},
    {{"create", "kqz.dat.old.kqe-tmp", 1, true, ERROR_DISK_FULL}, kBakCreate, false},
    {{"write", "kqz.dat.old.kqe-tmp", 1, false, ERROR_DISK_FULL}, kWrite, false},
    {{"flush", "kqz.dat.old.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, false},
    {{"set time", "kqz.dat.old.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kBakCreate, false},
    {{"close", "kqz.dat.old.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, false},
    {{"set attributes", "kqz.dat.old.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kBakCreate, false},
    {{"rename", "kqz.dat.old.kqe-tmp", 1, true, ERROR_NOT_SAME_DEVICE}, kBakCreate, false},
    {{"create", "kqz.dat.kqe-tmp", 1, true, ERROR_DISK_FULL}, kDatCreate, true},
    {{"write", "kqz.dat.kqe-tmp", 1, false, ERROR_DISK_FULL}, kWrite, true},
    {{"flush", "kqz.dat.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, true},
    {{"set time", "kqz.dat.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kDatCreate, true},
    {{"close", "kqz.dat.kqe-tmp", 1, false, ERROR_IO_DEVICE}, kWrite, true},
    {{"set attributes", "kqz.dat.kqe-tmp", 1, false, ERROR_ACCESS_DENIED}, kDatCreate, true},
    {{"rename", "kqz.dat.kqe-tmp", 1, true, ERROR_NOT_SAME_DEVICE}, kDatCreate, true},
    // The look at kqz.dat just before the swap: gone is another program's change.
    {{"create", "kqz.dat", 2, true, ERROR_FILE_NOT_FOUND}, kChanged.c_str(), true},
    // Held once, by another program: waited for, then done.
    {{"read", "kqz.dat", 1, false, ERROR_LOCK_VIOLATION}, "", true},
    {{"create", "kqz.dat.kqe-tmp", 1, false, ERROR_SHARING_VIOLATION}, "", true},
    {{"create", "kqz.dat", 2, false, ERROR_SHARING_VIOLATION}, "", true},
    {{"rename", "kqz.dat.kqe-tmp", 1, false, ERROR_SHARING_VIOLATION}, "", true},
};

TEST(WindowsFileCalls, EachFailureHasItsMessageAndLosesNothing) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.fault.call) + " " + c.fault.file + " #" + std::to_string(c.fault.nth) +
                     (c.fault.lasting ? "+" : ""));
        Sandbox box;
        ResetRun();
        Sandbox::Write("kqz.upd", "a,1,x\r\nb,2,y\r\n");
        Sandbox::Write("kqz.dat", kOldDat);
        Sandbox::Write("kqz.dat.old", kOldBak);
        std::string message;
        {
            const Injected injected(c.fault);
            try {
                RunUpdate();
            } catch (const Exception& e) {
                message = ExceptionReportText(e);
            }
            EXPECT_GE(failing::seen, c.fault.nth) << "the call was never made";
        }
        if (LoadFailed) message = kLoad;
        const bool updated = *c.message == '\0';
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(Sandbox::Read("kqz.dat"), updated ? kNewDat : kOldDat);
        EXPECT_EQ(Sandbox::Read("kqz.dat.old"), c.backedUp ? kBackup : kOldBak);
        EXPECT_EQ(box.Snapshot().size(), 3u);  // no temporary file
    }
    ResetRun();
}

}  // namespace
