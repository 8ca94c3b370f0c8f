// A file-size limit (ulimit -f) that the new file would pass: the write
// fails as any write does, no signal ends the process midway.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/Update.h"
#include "framework/core/Errors.h"
#include "framework/core/Process.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

namespace {

// Lowers the file-size limit for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &was_);
        rlimit lower = was_;
        lower.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &was_); }
    bool Ok() const { return ok_; }

private:
    rlimit was_{};
    bool ok_ = false;
};

TEST(FileSizeLimit, WritePastItIsAWriteError) {
    SetUpProcess();
    const std::string line = "Schluessel,Wert," + std::string(100, 'x') + "\r\n";
    std::string upd;
    while (upd.size() < 256 * 1024) upd += line;
    // The limit falls in the backup, then in the new kqz.dat: each time the
    // files stay whole and no temporary file is left.
    for (const bool backedUp : {false, true}) {
        SCOPED_TRACE(backedUp ? "in kqz.dat" : "in kqz.dat.old");
        Sandbox box;
        ResetRun();
        Sandbox::Write("kqz.upd", upd);
        Sandbox::Write("kqz.dat", backedUp ? "a,1\n" : upd + upd);
        std::string message;
        {
            const FileSizeLimit limit(128 * 1024);
            ASSERT_TRUE(limit.Ok());
            try {
                RunUpdate();
            } catch (const Exception& e) {
                message = ExceptionReportText(e);
            }
        }
        EXPECT_EQ(message, "Stream-Write-Fehler.");
        EXPECT_EQ(Sandbox::Read("kqz.dat"), backedUp ? "a,1\n" : upd + upd);
        EXPECT_EQ(Sandbox::Exists("kqz.dat.old"), backedUp);
        if (backedUp) {
            EXPECT_EQ(Sandbox::Read("kqz.dat.old"), "a,1\r\n");
        }
        EXPECT_EQ(box.Snapshot().size(), backedUp ? 3u : 2u);  // no temporary file
    }
    ResetRun();
}

}  // namespace
