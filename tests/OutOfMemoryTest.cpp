// Memory that runs out at every allocation of a whole run, one after the
// other, as a full machine or a memory limit would make it. Its own test
// program: it replaces the C library's malloc and brings its own window
// backend. Each run is a child process, so every one starts fresh.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/Program.h"
#include "framework/files/Files.h"
#include "framework/forms/Forms.h"
#include "framework/keys/Keys.h"
#include "tests/Sandbox.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {
long failAt = 0;        // the allocation that fails, counted from 1; 0: none
long allocations = 0;   // counted while armed
bool armed = false;
bool paused = false;    // the test's own bookkeeping allocates freely

bool FailNow() {
    if (!armed || paused) return false;
    if (++allocations != failAt) return false;
    errno = ENOMEM;
    return true;
}
}  // namespace

extern "C" void* malloc(std::size_t n) { return FailNow() ? nullptr : __libc_malloc(n); }
extern "C" void* calloc(std::size_t n, std::size_t size) { return FailNow() ? nullptr : __libc_calloc(n, size); }
extern "C" void* realloc(void* p, std::size_t n) { return FailNow() ? nullptr : __libc_realloc(p, n); }

namespace {

int reportFd = -1;  // the child tells the parent what the user was shown

// No display: what the boxes say goes to the parent, one line each.
class ReportingBackend final : public gui::Backend {
public:
    void Open() override {}
    std::unique_ptr<gui::FormWindow> CreateFormWindow(const gui::WindowLayout&, std::function<void()>) override {
        return nullptr;
    }
    void ShowFormWindow(gui::FormWindow&) override {}
    void ProcessMessages(bool) override {}
    void MessageBox(const std::string&, const std::string& text, const std::string&, Icon icon) override {
        paused = true;
        const std::string line = (icon == Icon::Stop ? "stop:" : "box:") + text + "\x1e";
        (void)!::write(reportFd, line.data(), line.size());
        paused = false;
    }
};

}  // namespace

gui::Backend& gui::ActiveBackend() {
    static ReportingBackend* const backend = new ReportingBackend;
    return *backend;
}

namespace {

const char* const kUpd = "Farbe,rot,Rahmen\r\nGr\xc3\xb6\xc3\x9f" "e,10,Schrift\r\n---\r\n\xce\xa9mega,1,griechisch\r\n";
const char* const kDat = "FARBE,blau,alt\r\ngr\xc3\x96\xc3\x9f" "e,12,alt\r\n\xcf\x89MEGA,2,alt\r\nweg,1,alt\r\n";
const char* const kNew = "Farbe,blau,Rahmen\r\nGr\xc3\xb6\xc3\x9f" "e,12,Schrift\r\n---\r\n\xce\xa9mega,2,griechisch\r\n";
const char* const kPrevious = "earlier backup\r\n";
const char* const kUpdated = "box:Die Datei kqz.dat wurde aktualisiert.";
const char* const kLoadFailed =
    "box:Die Dateien kqz.dat und kqz.upd m\xc3\xbcssen sich im selben\nVerzeichnis wie der kqeupdater befinden!";
const char* const kOutOfMemory = "stop:Zu wenig Arbeitsspeicher.";

struct Outcome {
    std::string shown;     // the boxes, separated by "|"
    bool reached = false;  // the failing allocation came before the end
    int status = -1;
};

// One run in a child with allocation n failing.
Outcome RunFailingAt(long n) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        reportFd = pipeFds[1];
        failAt = n;
        armed = true;
        ProgramMain();
        armed = false;
        const char* end = allocations >= n ? "reached" : "not reached";
        (void)!::write(reportFd, end, std::strlen(end));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buf[512];
    for (ssize_t got; (got = ::read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    Outcome o;
    ::waitpid(child, &o.status, 0);
    const auto last = said.rfind('\x1e');
    const std::string tail = last == std::string::npos ? said : said.substr(last + 1);
    o.reached = tail == "reached";
    o.shown = last == std::string::npos ? "" : said.substr(0, last);
    for (char& c : o.shown)
        if (c == '\x1e') c = '|';
    return o;
}

TEST(OutOfMemory, EveryAllocationOfARunMayFailAndNothingIsLost) {
    // ICU's data and the charset's converter are opened here, before the
    // children start: they load once per program. Later allocations
    // (decoding, folding) are swept.
    (void)KeySortKey("x");
    const std::string tmpDat = TempFileNameFor("kqz.dat");
    const std::string tmpBak = TempFileNameFor("kqz.dat.old");
    std::map<std::string, int> seen;
    // KQE_OOM_FROM=N starts at allocation N, to look at one under a debugger.
    const char* from = std::getenv("KQE_OOM_FROM");
    long n = from ? std::atol(from) : 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Sandbox box;
        Sandbox::Write("kqz.upd", kUpd);
        Sandbox::Write("kqz.dat", kDat);
        Sandbox::Write("kqz.dat.old", kPrevious);
        const Outcome o = RunFailingAt(n);
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "status " << o.status << ": " << o.shown;
        if (!o.reached) {
            EXPECT_EQ(o.shown, kUpdated);  // the run without a failure
            break;
        }
        const std::string dat = Sandbox::Read("kqz.dat");
        const std::string bak = Sandbox::Read("kqz.dat.old");
        EXPECT_EQ(Sandbox::Read("kqz.upd"), kUpd);
        EXPECT_FALSE(Sandbox::Exists(tmpDat));
        EXPECT_FALSE(Sandbox::Exists(tmpBak));
        std::string kind;
        if (o.shown == kUpdated && dat == kNew && bak == kDat) {
            kind = "updated";
        } else if (o.shown == kLoadFailed && dat == kDat && bak == kPrevious) {
            kind = "load failed";
        } else if (o.shown == kOutOfMemory) {
            if (dat == kDat && bak == kPrevious) kind = "out of memory, nothing written";
            else if (dat == kDat && bak == kDat) kind = "out of memory, backup written";
            else if (dat == kNew && bak == kDat) kind = "out of memory, both written";
        }
        EXPECT_FALSE(kind.empty()) << "shown: " << o.shown << "\nkqz.dat: " << dat << "\nkqz.dat.old: " << bak;
        ++seen[kind];
        ASSERT_LT(n, 100000) << "the run never ends";
    }
    // Out of memory before the load (the very first allocation), during it
    // (the load failure) and after it (a stop box over written files).
    RecordProperty("allocations", static_cast<int>(n - 1));
    for (const auto& [kind, count] : seen) std::printf("%6d  %s\n", count, kind.c_str());
    EXPECT_GT(seen["load failed"], 0);
    EXPECT_GT(seen["out of memory, nothing written"], 0);
    EXPECT_GT(seen["out of memory, backup written"] + seen["out of memory, both written"], 0);
}

// The very first allocation: before anything is read.
TEST(OutOfMemory, FailingBeforeTheLoadShowsTheStopBoxAndChangesNothing) {
    Sandbox box;
    Sandbox::Write("kqz.upd", kUpd);
    Sandbox::Write("kqz.dat", kDat);
    Sandbox::Write("kqz.dat.old", kPrevious);
    const auto before = box.Snapshot();
    const Outcome o = RunFailingAt(1);
    EXPECT_TRUE(o.reached);
    EXPECT_EQ(o.shown, kOutOfMemory);
    EXPECT_EQ(box.Snapshot(), before);
}

}  // namespace
