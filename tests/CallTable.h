// The tests' side of a named call table (Calls_posix.h, Calls_win32.h):
// the hook in place while a guard lives, the calls of one whole run, a
// hook that fails the n-th call of one kind, and each call of a small run
// failed in turn.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Update.h"
#include "framework/core/Errors.h"
#include "tests/ResetRun.h"
#include "tests/Sandbox.h"

// The files of a small run, and kqz.dat as the run leaves it.
struct SmallRun {
    static inline const std::string upd = "a,1,x\r\nb,2,y\r\n";
    static inline const std::string dat = "a,OLD\r\nb,B\r\n";
    static inline const std::string newDat = "a,OLD,x\r\nb,B,y\r\n";
};

template <class Call, class Code, void (*SetHook)(std::function<Code(Call)>)>
struct CallTable {
    using Hook = std::function<Code(Call)>;

    // The hook in place while the guard lives.
    class Hooked {
    public:
        explicit Hooked(Hook hook) { SetHook(std::move(hook)); }
        ~Hooked() { SetHook({}); }
        Hooked(const Hooked&) = delete;
        Hooked& operator=(const Hooked&) = delete;
    };

    // The calls of one whole run, in order (both threads' of a big run).
    static std::vector<Call> CallsOfARun() {
        std::mutex m;
        std::vector<Call> calls;
        Hooked h([&](Call c) -> Code {
            std::lock_guard<std::mutex> lock(m);
            calls.push_back(c);
            return 0;
        });
        ResetRun();
        RunUpdate();
        return calls;
    }

    // Fails the n-th call of its kind (counted from 1) with `error`.
    static Hook FailNth(Call which, int n, Code error) {
        auto seen = std::make_shared<std::atomic<int>>(0);
        return [=](Call c) -> Code { return c == which && ++*seen == n ? error : 0; };
    }

    // One run with `hook` in place must end with the error of `file` at
    // step `op` with `code`: the cause that reaches the user.
    static void ExpectCause(Hook hook, FileOp op, long code, const std::string& file) {
        ResetRun();
        Hooked h(std::move(hook));
        try {
            RunUpdate();
            ADD_FAILURE() << "the run went through";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Cause().op, op);
            EXPECT_EQ(e.Cause().code, code);
            EXPECT_EQ(e.Cause().file, file);
        }
    }

    // Which of its kind the call at `i` is, counted from 1.
    static int NthOfItsKind(const std::vector<Call>& calls, std::size_t i) {
        int nth = 0;
        for (std::size_t j = 0; j <= i; ++j) nth += calls[j] == calls[i];
        return nth;
    }

    // A failure's cause names the file and the step, and keeps the code
    // injected, unless a rule of ours refused first.
    static void ExpectNamed(const ErrorCause& cause, Code error, const std::string& what) {
        EXPECT_FALSE(cause.file.empty()) << what;
        EXPECT_NE(cause.op, FileOp::None) << what;
        EXPECT_TRUE(cause.code == static_cast<long>(error) || cause.refusal != Refusal::None) << what;
    }

    // A small run in this folder, then each of its calls that `failed`
    // picks failed in turn with `error`: the run either goes through (a
    // failure it may shrug off, or a load failure that names its cause) or
    // ends with a named file's error; the data file is wholly old or wholly
    // new, and no temporary file is left. Returns the calls of the run.
    static std::vector<Call> EachCallFailedInTurn(Code error, const std::function<bool(Call)>& failed) {
        Sandbox::Write("kqz.dat", SmallRun::dat);
        Sandbox::Write("kqz.upd", SmallRun::upd);
        const std::vector<Call> calls = CallsOfARun();
        if (Sandbox::Read("kqz.dat") != SmallRun::newDat || calls.empty()) {
            ADD_FAILURE() << "the run without a failure went wrong";
            return calls;
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (!failed(calls[i])) continue;
            const int nth = NthOfItsKind(calls, i);
            const std::string what = std::string(NameOf(calls[i])) + " #" + std::to_string(nth);
            SCOPED_TRACE(what);
            Sandbox::Write("kqz.dat", SmallRun::dat);
            std::filesystem::remove("kqz.dat.old");
            ResetRun();
            Hooked h(FailNth(calls[i], nth, error));
            try {
                RunUpdate();
                if (LoadFailed) ExpectNamed(LoadError, error, what);
                EXPECT_EQ(Sandbox::Read("kqz.dat"), LoadFailed ? SmallRun::dat : SmallRun::newDat);
            } catch (const Exception& e) {
                ExpectNamed(e.Cause(), error, what + ": " + e.Message());
                const std::string dat = Sandbox::Read("kqz.dat");
                EXPECT_TRUE(dat == SmallRun::dat || dat == SmallRun::newDat) << dat;
            }
            EXPECT_FALSE(Sandbox::Exists("kqz.dat.kqe-tmp"));
            EXPECT_FALSE(Sandbox::Exists("kqz.dat.old.kqe-tmp"));
        }
        ResetRun();
        return calls;
    }
};
