// Each cause of a failure on Linux, with real files, as root and as an
// ordinary user: the headline as it always was, the cause the error keeps
// (step and errno, or the rule that refused), the detail's first line,
// and nothing written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/Update.h"
#include "framework/core/ErrorText.h"
#include "framework/core/Process.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// Each case runs against fresh input files that the test prepares and then snapshots. The update
// itself runs in a forked child, which takes on the case's user and file-size limit and sends its
// headline, cause and detail back through a pipe as one string. The parent parses that string into
// a Seen, compares it with the case, and checks that the folder still holds what it held before.
// Changes of user and limit therefore stay in the child, while preparation and checks keep the
// rights of the test process, which must be root.
constexpr uid_t kNobody = 65534;
const char* const kLoad = "load";  // the outcome message of an input that cannot be read

// What a run showed: its headline (or kLoad), the cause and its detail.
struct Seen {
    // Also carries the raw text of a child whose report could not be split, so the failed
    // comparison shows it.
    std::string message;
    ErrorCause cause;
    std::string detail;
};

// Runs the update in a child process as `uid`, its file-size limit `fsize`
// where not 0.
Seen RunAs(uid_t uid, rlim_t fsize) {
    // The child writes to fds[1] and the parent reads from fds[0]; each closes the end it does not
    // use.
    int fds[2];
    if (::pipe(fds) != 0) return {"no pipe", {}, {}};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Stays the whole report if the change of user fails. Without separators it comes out as
        // one part and ends up as the headline.
        std::string out = "did not run";
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group ids. Real, effective and saved ids are all set, so root cannot be regained.
        if (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
            SetUpProcess();  // a write past the limit fails, no signal ends the run
            if (fsize != 0) {
                const rlimit limit{fsize, fsize};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ResetRun();
            ErrorCause cause;
            try {
                RunUpdate();
                // An unreadable input does not throw; RunUpdate returns with LoadFailed set and
                // the cause in LoadError. An empty headline means the run succeeded, which no case
                // expects.
                out = LoadFailed ? kLoad : "";
                cause = LoadError;
            } catch (const Exception& e) {
                out = ExceptionReportText(e);
                cause = e.Cause();
            }
            // Six fields joined by the control character 0x1F, the enums as integers. A field
            // containing that character would change the count and make the parent reject the
            // report.
            out += '\x1f' + cause.file + '\x1f' + std::to_string(static_cast<int>(cause.op)) + '\x1f' +
                   std::to_string(cause.code) + '\x1f' + std::to_string(static_cast<int>(cause.refusal)) + '\x1f' +
                   DetailOf(cause);
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    // Reads until end of file, which comes only once every write end is closed, hence the close
    // above. Waiting for the child before reading could block both sides if the report overfilled
    // the pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = got.find('\x1f', at);
        // For the last field end is npos; the count is then huge and substr stops at the end of
        // the text.
        parts.push_back(got.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (parts.size() != 6) return {got, {}, {}};
    return {parts[0],
            {parts[1], static_cast<FileOp>(std::stoi(parts[2])), std::stol(parts[3]),
             static_cast<Refusal>(std::stoi(parts[4])), 0, {}},
            parts[5]};
}

// A file another program holds open for writing while the case runs.
int heldOpen = -1;

// Changes the link itself, not its target, and sets the group to the same number. Throws on
// failure, so a case never runs with the wrong owner.
void Own(const std::string& name, uid_t uid) {
    if (::lchown(name.c_str(), uid, uid) != 0) throw std::runtime_error("cannot give " + name + " away");
}

struct Case {
    const char* name;
    uid_t user;
    std::function<void()> prepare;  // in the folder, with kqz.dat, kqz.upd and kqz.dat.old there, all the user's
    const char* message;            // the headline, or kLoad
    const char* file;               // the file the cause names
    FileOp op;
    // A code and a refusal can occur together: the file held by another program gives EAGAIN and
    // Held.
    long code;                      // errno, or 0 where a rule refused
    Refusal refusal;
    const char* problem;            // the detail's first line
    rlim_t fsize = 0;
    bool backedUp = false;          // kqz.dat.old holds kqz.dat's lines: it is written first
};

const char* const kDatCreate = "Datei kqz.dat kann nicht erstellt werden.";
const char* const kBakCreate = "Datei kqz.dat.old kann nicht erstellt werden.";

std::vector<Case> Cases() {
    // Captured by value below, since the case outlives this function. The line makes kqz.dat 2 +
    // 65536 + 2 = 65540 bytes, well over the limit of 16384, so copying it to kqz.dat.old fails.
    const std::string big(64 * 1024, 'x');
    return {
        {"kqz.upd missing", 0, [] { fs::remove("kqz.upd"); }, kLoad, "kqz.upd", FileOp::Open, ENOENT, Refusal::None,
         "Die Datei kqz.upd wurde nicht gefunden (Systemfehler 2)."},
        {"kqz.upd missing, as nobody", kNobody, [] { fs::remove("kqz.upd"); }, kLoad, "kqz.upd", FileOp::Open, ENOENT,
         Refusal::None, "Die Datei kqz.upd wurde nicht gefunden (Systemfehler 2)."},
        {"kqz.dat without read rights, as nobody", kNobody, [] { fs::permissions("kqz.dat", fs::perms::owner_write); },
         kLoad, "kqz.dat", FileOp::Open, EACCES, Refusal::None,
         "Sie haben keine Rechte, die Datei kqz.dat zu lesen (Systemfehler 13)."},
        {"kqz.dat a FIFO", 0, [] { fs::remove("kqz.dat"); ::mkfifo("kqz.dat", 0644); }, kLoad, "kqz.dat", FileOp::Open, 0,
         Refusal::NotAFile, "Die Datei kqz.dat ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät."},
        {"kqz.dat a folder, as nobody", kNobody, [] { fs::remove("kqz.dat"); fs::create_directory("kqz.dat"); Own("kqz.dat", kNobody); },
         kLoad, "kqz.dat", FileOp::Open, 0, Refusal::NotAFile,
         "Die Datei kqz.dat ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät."},
        {"kqz.dat.old read-only", 0, [] { fs::permissions("kqz.dat.old", fs::perms::owner_read); }, kBakCreate,
         "kqz.dat.old", FileOp::Create, 0, Refusal::ReadOnly, "Die Datei kqz.dat.old ist schreibgeschützt."},
        {"kqz.dat read-only, as nobody", kNobody, [] { fs::permissions("kqz.dat", fs::perms::owner_read); }, kDatCreate,
         "kqz.dat", FileOp::Create, 0, Refusal::ReadOnly, "Die Datei kqz.dat ist schreibgeschützt.", 0, true},
        {"folder not writable, as nobody", kNobody,
         [] { fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec); },
         kBakCreate, "kqz.dat.old", FileOp::Create, EACCES, Refusal::None,
         "Ihnen fehlt das Recht, die Datei kqz.dat.old zu schreiben oder in ihrem Ordner eine Datei anzulegen (Systemfehler 13)."},
        {"kqz.dat a link of nobody's to root's file", 0,
         [] {
             fs::rename("kqz.dat", "theirs.dat");
             fs::create_symlink("theirs.dat", "kqz.dat");
             // Only the link becomes nobody's; theirs.dat stays root's, and that difference in
             // owners is what gets the link refused.
             Own("kqz.dat", kNobody);
         },
         kLoad, "kqz.dat", FileOp::Open, 0, Refusal::LinkNotFollowed,
         "Die Datei kqz.dat ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht."},
        {"over the file-size limit", 0, [big] { Sandbox::Write("kqz.dat", "k," + big + "\r\n"); }, "Stream-Write-Fehler.",
         "kqz.dat.old", FileOp::Write, EFBIG, Refusal::None,
         "Die Datei kqz.dat.old würde größer, als das System einer Datei erlaubt (Systemfehler 27).", 16 * 1024},
        // Waited for about ten seconds, then given up.
        {"kqz.dat open for writing in another program", 0, [] { heldOpen = ::open("kqz.dat", O_WRONLY); }, kLoad,
         "kqz.dat", FileOp::Lock, EAGAIN, Refusal::Held,
         "Die Datei kqz.dat wird von einem anderen Programm benutzt (Systemfehler 11)."},
        {"a NUL byte, as nobody", kNobody, [] { Sandbox::Write("kqz.upd", std::string("a,1,x\r\n\0", 8)); },
         "Datei kqz.upd enthält ein Nullzeichen und kann nicht verarbeitet werden.", "kqz.upd", FileOp::Read, 0,
         Refusal::NulByte,
         "Die Datei kqz.upd enthält ein Nullzeichen (ein Byte 0) und ist damit keine reine Textdatei."},
    };
}

TEST(PosixErrors, EachCauseIsNamedAndNothingIsWritten) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // Lets nobody create files here; a case that needs a closed folder narrows this in
        // prepare.
        fs::permissions(".", fs::perms::all);
        Sandbox::Write("kqz.upd", "k,1,a\r\nn,2,b\r\n");
        Sandbox::Write("kqz.dat", "k,9\r\n");
        Sandbox::Write("kqz.dat.old", "older\r\n");
        // Comes before prepare, which may replace a file or give it another owner.
        for (const char* name : {"kqz.upd", "kqz.dat", "kqz.dat.old"}) Own(name, c.user);
        c.prepare();
        // Taken after prepare, so the case's own changes count as the starting state.
        const auto before = box.Snapshot();
        const Seen seen = RunAs(c.user, c.fsize);
        if (heldOpen >= 0) ::close(heldOpen);
        // Keeps the next case from closing a descriptor number that is no longer its own.
        heldOpen = -1;
        EXPECT_EQ(seen.message, c.message);
        EXPECT_EQ(seen.cause.file, c.file);
        EXPECT_EQ(seen.cause.op, c.op);
        EXPECT_EQ(seen.cause.code, c.code);
        EXPECT_EQ(seen.cause.refusal, c.refusal);
        // Compares only the first line; the check below just requires that another follows.
        EXPECT_EQ(seen.detail.substr(0, seen.detail.find('\n')), c.problem);
        EXPECT_NE(seen.detail.find('\n'), std::string::npos) << "no line says what to do";
        fs::permissions(".", fs::perms::all);
        auto after = before;
        // Here kqz.dat is refused after the backup was written, so kqz.dat.old goes from "older"
        // to "k,9" while kqz.dat keeps its line.
        if (c.backedUp) after["kqz.dat.old"] = "k,9\r\n";
        EXPECT_EQ(box.Snapshot(), after);
    }
}

}  // namespace
