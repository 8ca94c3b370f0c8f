// The atomic replace, written once on the platform's steps (Steps.h): the
// old file judged and kept, a temporary file beside it given its rights,
// written and flushed, checked still as read as late as can be, swapped in
// and its folder flushed; on any failure before the swap the temporary file
// goes.
#include "framework/core/Errors.h"
#include "framework/files/Files.h"
#include "framework/files/Patience.h"
#include "framework/files/Steps.h"

namespace {

// The one place a failed step becomes the error the user sees: what
// writing the bytes and flushing them met is the write error; a cause that
// names its file is the open of another file a step needed (a backup's
// source); everything else, the file could not be made.
[[noreturn]] void Raise(const std::string& fileName, const ErrorCause& cause) {
    if (!cause.file.empty()) throw EFOpenError(cause.file, cause);
    if (cause.op == FileOp::Write || cause.op == FileOp::Flush) throw EWriteError(fileName, cause);
    throw EFCreateError(fileName, cause);
}

// Goes on where the step was done.
void Must(const Attempt& step, const std::string& fileName) {
    if (!step.done) Raise(fileName, step.cause);
}

// Puts the temporary file in the file's place. Another program may have
// written the file since it was read: its change must not be swapped out.
// Checked as late as can be, again before each try where another program's
// hold makes the swap wait.
void SwapIn(ReplaceSteps& steps, const std::string& fileName, const FileAsRead* asRead) {
    CallBeforeRenameHook(fileName);
    Patience patience(fileName);
    const Attempt tried = Patiently(patience, [&] {
        const Attempt still = asRead ? steps.StillAsRead(*asRead) : Attempt{};
        if (!still.done && !still.held) throw EFChangedError(fileName);
        return still.done ? steps.Swap() : still;
    });
    Must(tried, fileName);
}

// The temporary file, made anew while another program holds a leftover.
void MakeTemp(ReplaceSteps& steps, const std::string& fileName) {
    Patience patience(fileName);
    Must(Patiently(patience, [&] { return steps.CreateTemp(); }), fileName);
}

// The judgement before a byte is written: the name, what it would change,
// the old file.
void Judge(ReplaceSteps& steps, const std::string& fileName, const ReplaceRules& rules) {
    Must(steps.JudgeName(), fileName);
    const auto refuse = [&](Refusal why) { Raise(fileName, Refused(why, FileOp::Create)); };
    if (!rules.untouched.empty() && steps.ChangesWhatShows(rules.untouched)) refuse(Refusal::Untouchable);
    // A backup where the data file's own link leads: each run would put the
    // old lines back under the data file's name, which then never updates.
    if (!rules.backupOf.empty() && steps.ChangesWhatShows(rules.backupOf)) refuse(Refusal::BackupUnderDataLink);
    const ReplaceSteps::Old old = steps.LookAtOld();
    if (old.exists && !old.file) refuse(Refusal::NotAFile);
    if (old.exists && old.readOnly) refuse(Refusal::ReadOnly);
    Must(steps.KeepOld(), fileName);
}

}  // namespace

void CheckReplaceable(const std::string& fileName, const ReplaceRules& rules) {
    ReplaceSteps steps(fileName, rules);
    Judge(steps, fileName, rules);
}

void CheckReplaceable(const std::string& fileName, const ReplaceRules& rules, std::uint64_t bytes,
                      std::vector<std::string>& unchecked) {
    ReplaceSteps steps(fileName, rules);
    Judge(steps, fileName, rules);
    // As the replace would fail: making the temporary file, or writing it.
    Must(steps.CheckRoom(bytes, unchecked), fileName);
}

void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules) {
    // A backup whose name stands for its source itself: replacing that name
    // must not wait on our own hold of the source.
    if (rules.backupSource && NamesOneFile(fileName, rules.backupOf)) rules.backupSource->hold.reset();
    ReplaceSteps steps(fileName, rules);
    Judge(steps, fileName, rules);
    MakeTemp(steps, fileName);
    try {
        Must(steps.GiveRights(), fileName);
        Must(steps.Write(content), fileName);
        Must(steps.Seal(rules.asRead), fileName);
        SwapIn(steps, fileName, rules.asRead);
    } catch (...) {
        steps.RemoveTemp();
        throw;
    }
    Must(steps.FlushFolder(), fileName);
}
