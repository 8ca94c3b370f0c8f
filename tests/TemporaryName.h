// What may stand at the temporary file's name when a file is replaced: a
// case per thing found there, run in a sandbox of its own. The temporary
// file is always a new file of our own; what stands there either goes and
// the replace goes through, or it stays and the write stops with the
// create error, the target left whole. Another file, "other", never changes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/LineFiles.h"
#include "framework/files/Files.h"
#include "tests/ListOf.h"
#include "tests/Sandbox.h"

struct TemporaryNameCase {
    const char* what;
    const char* leftover;  // the bytes of a file left at the name first, if any
    // Puts or changes what stands at the name; what it returns is kept
    // until the write is over (a handle held open, say).
    std::function<std::shared_ptr<void>(const std::string& tmp)> make;
    bool replaced;  // the write goes through
};

inline void ExpectTemporaryName(const TemporaryNameCase& c) {
    namespace fs = std::filesystem;
    SCOPED_TRACE(c.what);
    const std::string tmp = TempFileNameFor("kqz.dat");
    Sandbox box;
    Sandbox::Write("kqz.dat", "old");
    Sandbox::Write("other", "other file");
    if (c.leftover) Sandbox::Write(tmp, c.leftover);
    {
        const std::shared_ptr<void> kept = c.make ? c.make(tmp) : nullptr;
        if (c.replaced) {
            EXPECT_NO_THROW(WriteLines("kqz.dat", ListOf({"new"})));
        } else {
            EXPECT_THROW(WriteLines("kqz.dat", ListOf({"new"})), EFCreateError);
        }
    }
    if (c.replaced) {
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "new\r\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    } else {
        EXPECT_EQ(Sandbox::Read("kqz.dat"), "old");
        EXPECT_TRUE(fs::exists(fs::symlink_status(tmp)));
        if (c.leftover) {
            EXPECT_EQ(Sandbox::Read(tmp), c.leftover);
        }
    }
    EXPECT_EQ(Sandbox::Read("other"), "other file");
}
