#include "engine/Update.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Background.h"
#include "engine/DataFile.h"
#include "engine/KeyIndex.h"
#include "engine/LineFiles.h"
#include "engine/NewLines.h"
#include "engine/Phases.h"
#include "engine/RunState.h"
#include "engine/UpdateLines.h"
#include "engine/Values.h"
#include "framework/files/RunLock.h"

TStringList DatList;
TStringList UpdList;
TStringList KeyList;
TStringList ValueList;
TStringList TailList;
bool LoadFailed = false;
ErrorCause LoadError;
RunCounts LastRun;

const char* const DatFileName = "kqz.dat";
const char* const UpdFileName = "kqz.upd";
const char* const BackupFileName = "kqz.dat.old";

namespace {

std::atomic<PhaseHook> phaseHook{nullptr};

// Why a file could not be read: its error's cause, with its name.
ErrorCause CauseOf(const std::exception_ptr& error, const char* fileName) {
    ErrorCause cause;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        cause = e.Cause();
    } catch (const std::bad_alloc&) {
        cause = Refused(Refusal::OutOfMemory, FileOp::Read);
    } catch (...) {
        cause = Refused(Refusal::None, FileOp::Read);
    }
    if (cause.file.empty()) cause.file = fileName;
    return cause;
}

// The two files read, kqz.upd cut into lines. What goes wrong with kqz.upd
// is kept for its turn: the data file's faults come first.
struct Inputs {
    bool updCut = false;             // a NUL byte cut kqz.upd short
    std::size_t updBytes = 0;
    std::string datHead, updHead;    // their first bytes, to tell UTF-16 where cut
    bool hasEntries = false;         // kqz.upd has a line that names a key
    std::exception_ptr updError;     // kqz.upd could not be read

    void ReadUpdate() {
        try {
            const SharedText text = ReadWholeFile(UpdFileName);
            updCut = CutLines(text, UpdList);
            updBytes = text->size();
            if (updCut) updHead = text->View().substr(0, 64);
        } catch (...) {
            updError = std::current_exception();
            return;
        }
        hasEntries = HasEntries();
    }

    // False when kqz.dat could not be read (LoadError). It is held whole
    // where it is small, or where the backup is kqz.dat itself (a hard link:
    // the replace lets go of kqz.dat first); else only looked through while
    // read, to be read again a piece at a time once the update is indexed.
    // kqz.upd is read and cut meanwhile where kqz.dat is big (ThreadedFrom).
    bool Read(FileAsRead& datAsRead, RunState& run, DataFile& data) {
        try {
            FileReader dat(DatFileName, &datAsRead);
            data.asRead = &datAsRead;
            if (dat.ReportedSize() < PiecesFrom() || NamesOneFile(BackupFileName, DatFileName)) data.held = dat.ReadAll();
            run.threaded = (data.held ? data.held->size() : dat.ReportedSize()) >= ThreadedFrom();
            Background reading(run.threaded, [this] { ReadUpdate(); });
            if (data.held) datHead = data.held->View().substr(0, 64);
            data.shape = ScanData(data.held ? data.Part() : DataBytes([&](char* to, std::size_t n) {
                const std::size_t got = dat.Read(to, n);
                if (datHead.size() < 64) datHead.append(to, std::min(got, 64 - datHead.size()));
                return got;
            }));
            reading.Join();
        } catch (...) {
            LoadError = CauseOf(std::current_exception(), DatFileName);
            return false;
        }
        return true;
    }
};

// The new kqz.dat, after the backup: a failure says that the backup is
// already written (the headline names only kqz.dat). A change by another
// program says what stands itself, and runs again.
void WriteNewLines(FileAsRead& datAsRead, const ValuesCopied& values, bool bom) {
    try {
        WriteDataLines(datAsRead, values, bom);
    } catch (const EFChangedError&) {
        throw;
    } catch (Exception& e) {
        e.NoteBackupWritten();
        throw;
    }
}

// A dry run goes as far as the first byte written: both files judged as
// their replaces judge them, and whether files of their sizes could be made
// there.
void CheckWritable(FileAsRead& datAsRead, std::uint64_t backupBytes, const ValuesCopied& values, bool bom) {
    CheckReplaceable(BackupFileName, BackupRules(datAsRead), backupBytes, LastRun.unchecked);
    CheckReplaceable(DatFileName, DataFileRules(datAsRead), RebuiltBytes(values, bom), LastRun.unchecked);
}

// The index of the update keys, made while the backup is written where it
// comes first: on a second thread where threaded. The index's failure (out
// of memory) comes first, as on one thread.
std::unique_ptr<KeyIndex> IndexKeys(const RunState& run, const DataFile& data, FileAsRead& datAsRead) {
    auto index = std::make_unique<KeyIndex>(KeyList);
    Background indexing(run.threaded, [&index] { FillIndex(*index); });
    std::exception_ptr backupError;
    if (run.backupFirst) {
        try {
            WriteBackup(data, datAsRead);
        } catch (...) {
            backupError = std::current_exception();
        }
    }
    indexing.Join();
    if (backupError) std::rethrow_exception(backupError);
    return index;
}

// The inputs read and checked, the update lines cut into fields. False
// where an input could not be read (LoadFailed).
bool ReadInputs(FileAsRead& datAsRead, RunState& run, DataFile& data) {
    Inputs in;
    // Any failure to read the inputs is reported by the outcome message.
    if (!in.Read(datAsRead, run, data)) return LoadFailed = true, false;
    if (in.updError) {
        LoadError = CauseOf(in.updError, UpdFileName);
        return LoadFailed = true, false;
    }
    // Reading stops at a NUL byte; rewriting would lose the rest for good.
    if (data.shape.cutAtNul) throw ENulCharError(DatFileName, LooksLikeUtf16(in.datHead));
    if (in.updCut) throw ENulCharError(UpdFileName, LooksLikeUtf16(in.updHead));
    if (!in.hasEntries) throw ENoEntriesError(UpdFileName);
    PhaseEnds(Phase::Read);
    // The update's lines go once cut into fields; their text stays for the
    // keys and descriptions.
    run.updBytes = in.updBytes;
    IndexUpdateLines(run);
    UpdList.Clear();
    PhaseEnds(Phase::Cut);
    return true;
}

// What the run found, for the outcome message.
void NoteCounts(RunState& run) {
    MatchCounts& m = run.matched;
    LastRun = {m.kept, Entries(run.separators) - m.kept, m.dropped, false, std::move(m.droppedKeys)};
}

// One run on the files as they stand now. A big data file takes a second
// thread (ThreadedFrom): kqz.upd is read and cut while kqz.dat is looked
// through, the update lines are cut into fields in two halves, the index
// of the keys is made while the backup is written, the data file is
// matched in two halves, and the values are set while the new lines are
// made. Every result is the same. A dry run stops before the first write.
void UpdateOnce(RunState& run) {
    // kqz.dat as read: another program that writes it before it is replaced
    // keeps its change (on Windows it is kept waiting meanwhile).
    FileAsRead datAsRead;
    DataFile data;
    if (!ReadInputs(datAsRead, run, data)) return;
    // A run that would change nothing writes nothing: the backup keeps the
    // lines from before the last real update. Only a data file in the new
    // lines' form, with as many lines, can be the same bytes; any other is
    // backed up at once where a second thread makes the index meanwhile.
    const DataShape looked = data.shape;
    run.backupFirst = run.threaded && !run.dryRun &&
                      (!looked.written || looked.lines != static_cast<std::size_t>(KeyList.Count()));
    std::unique_ptr<ValuesCopied> values;
    try {
        std::unique_ptr<KeyIndex> index = IndexKeys(run, data, datAsRead);
        PhaseEnds(Phase::Index);
        values = TakeDataValues(std::move(index), run, data);
    } catch (const DataReadFailed& failed) {
        LoadError = CauseOf(failed.error, DatFileName);
        LoadFailed = true;
        return;
    }
    // What was matched must be what was looked through.
    if (data.shape.cutAtNul || data.shape.bytes != looked.bytes) throw EFChangedError(DatFileName);
    NoteCounts(run);
    PhaseEnds(Phase::Match);
    if (!run.backupFirst) {
        if (RebuildsAsRead(data, run.updateBom)) {
            LastRun.unchanged = true;
            return;
        }
        if (run.dryRun) return CheckWritable(datAsRead, data.BackupBytes(), *values, run.updateBom);
        WriteBackup(data, datAsRead);
    }
    PhaseEnds(Phase::Backup);
    data.held.reset();  // its values are copied out of it
    WriteNewLines(datAsRead, *values, run.updateBom);
    PhaseEnds(Phase::Write);
}

// Runs that find kqz.dat written by another program before they replace it
// start again on its new content; after this many the change is reported.
constexpr int kRunsAtMost = 3;

}  // namespace

void SetPhaseHook(PhaseHook hook) noexcept { phaseHook.store(hook); }
void PhaseEnds(Phase phase) noexcept {
    if (const PhaseHook hook = phaseHook.load(std::memory_order_relaxed)) hook(phase);
}

void RunUpdate(RunMode mode) {
    LoadError = {};
    LastRun = {};
    // Another run in this folder is waited for, not met halfway.
    const RunLock oneAtATime(DatFileName);
    for (int run = 1;; ++run) {
        RunState state;
        state.dryRun = mode == RunMode::DryRun;
        try {
            UpdateOnce(state);
        } catch (const EFChangedError&) {
            if (run == kRunsAtMost) throw;
            for (TStringList* list : {&DatList, &UpdList, &KeyList, &ValueList, &TailList}) list->Clear();
            continue;
        }
        // The changed file could not be read again (gone, or held): still
        // the other program's change that stopped the run.
        if (LoadFailed && run > 1) {
            LoadFailed = false;
            throw EFChangedError(DatFileName);
        }
        return;
    }
}
