// The tests' side of a named call table (Calls_posix.h, Calls_win32.h):
// the hook in place while a guard lives, the calls of one whole run, and a
// hook that fails the n-th call of one kind.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Update.h"
#include "framework/core/Errors.h"
#include "tests/ResetRun.h"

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
};
