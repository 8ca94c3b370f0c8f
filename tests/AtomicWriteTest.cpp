// Replacing a file: all or nothing, rights kept, locked or read-only refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LineFiles.h"
#include "framework/files/Files.h"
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

// The bytes arrive whole and in order whatever the sizes of the pieces they
// are given in: small ones gathered across the chunk's bound, big ones
// written as they stand between small ones.
TEST(AtomicWrite, PiecesOfAnySizeArriveInOrder) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // repeated until `total` bytes are given
        std::size_t total;
    };
    const Case cases[] = {
        {"many small pieces across several chunks", {1, 7, 0, 13, 64}, 3 * kMiB + 5},
        {"a chunk's size after a small piece", {3, kMiB}, 2 * kMiB + 6},
        {"just under a chunk, then two bytes", {kMiB - 1, 2}, 2 * kMiB + 1},
        {"bigger than a chunk between small pieces", {5, 3 * kMiB + 1, 9}, 3 * kMiB + 15},
        {"nothing at all", {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        std::string want(c.total, '\0');
        for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
        ReplaceWholeFileWith("kqz.dat", [&](FileOut& out) {
            std::size_t at = 0;
            for (std::size_t k = 0; at < want.size(); ++k) {
                const std::size_t n = std::min(c.sizes[k % c.sizes.size()], want.size() - at);
                out.Put(std::string_view(want).substr(at, n));
                at += n;
            }
        });
        EXPECT_TRUE(Sandbox::Read("kqz.dat") == want);
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.dat")));
    }
}

// Content that fails after some chunks went out leaves the target as it
// was, with no temporary file.
TEST(AtomicWrite, ContentThatRaisesLeavesTheTargetWhole) {
    Sandbox box;
    Sandbox::Write("kqz.dat", "old\r\n");
    const auto before = box.Snapshot();
    EXPECT_THROW(ReplaceWholeFileWith("kqz.dat",
                                      [](FileOut& out) {
                                          const std::string chunk(std::size_t{1} << 20, 'x');
                                          for (int i = 0; i < 3; ++i) out.Put(chunk);
                                          throw EOutOfMemory();
                                      }),
                 EOutOfMemory);
    EXPECT_EQ(box.Snapshot(), before);
}

// A file named untouched (an input) is never replaced: not by its own name
// in any spelling. A hard link of it is another name, replaced as any file
// is, and the untouched name keeps the old bytes. (Links: PosixLinksTest.)
TEST(AtomicWrite, UntouchedFileIsNeverReplaced) {
    struct Case {
        const char* what;
        const char* target;
        bool replaced;
    };
    const Case cases[] = {
        {"the file itself", "kqz.upd", false},
        {"its name in another spelling", "./kqz.upd", false},
        {"its name through a folder", "sub/../kqz.upd", false},
        {"a hard link of it", "kqz.dat", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        fs::create_directory("sub");
        Sandbox::Write("kqz.upd", "k,2,a\r\n");
        fs::create_hard_link("kqz.upd", "kqz.dat");
        if (c.replaced) {
            EXPECT_NO_THROW(WriteLines(c.target, ListOf({"new"}), {.untouched = "kqz.upd"}));
            EXPECT_EQ(Sandbox::Read(c.target), "new\r\n");
        } else {
            EXPECT_THROW(WriteLines(c.target, ListOf({"new"}), {.untouched = "kqz.upd"}), EFCreateError);
            EXPECT_EQ(Sandbox::Read("kqz.dat"), "k,2,a\r\n");
        }
        EXPECT_EQ(Sandbox::Read("kqz.upd"), "k,2,a\r\n");
        EXPECT_FALSE(Sandbox::Exists(TempFileNameFor("kqz.upd")));
    }
}

}  // namespace
