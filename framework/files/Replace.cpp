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
    if (!tried.done) throw EFCreateError(fileName, tried.cause);
}

// The temporary file, made anew while another program holds a leftover.
void MakeTemp(ReplaceSteps& steps, const std::string& fileName) {
    Patience patience(fileName);
    const Attempt tried = Patiently(patience, [&] { return steps.CreateTemp(); });
    if (!tried.done) throw EFCreateError(fileName, tried.cause);
}

// The judgement before a byte is written: the name, what it would change,
// the old file.
void Judge(ReplaceSteps& steps, const std::string& fileName, const ReplaceRules& rules) {
    if (!rules.untouched.empty() && steps.ChangesWhatShows(rules.untouched))
        throw EFCreateError(fileName, Refused(Refusal::Untouchable, FileOp::Create));
    // A backup where the data file's own link leads: each run would put the
    // old lines back under the data file's name, which then never updates.
    if (!rules.backupOf.empty() && steps.ChangesWhatShows(rules.backupOf))
        throw EFCreateError(fileName, Refused(Refusal::BackupUnderDataLink, FileOp::Create));
    const ReplaceSteps::Old old = steps.LookAtOld();
    if (old.exists && !old.file) throw EFCreateError(fileName, Refused(Refusal::NotAFile, FileOp::Create));
    if (old.exists && old.readOnly) throw EFCreateError(fileName, Refused(Refusal::ReadOnly, FileOp::Create));
    steps.KeepOld();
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
    const Attempt room = steps.CheckRoom(bytes, unchecked);
    if (room.done) return;
    // As the replace would fail: making the temporary file, or writing it.
    if (room.cause.op == FileOp::Create) throw EFCreateError(fileName, room.cause);
    throw EWriteError(fileName, room.cause);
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
        steps.GiveRights();
        steps.Write(content);
        steps.Seal(rules.asRead);
        SwapIn(steps, fileName, rules.asRead);
    } catch (...) {
        steps.RemoveTemp();
        throw;
    }
    steps.FlushFolder();
}
