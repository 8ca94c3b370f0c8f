#include "engine/Update.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Background.h"
#include "engine/KeyIndex.h"
#include "engine/KeyInLine.h"
#include "engine/LineFiles.h"
#include "engine/NewLines.h"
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

// The bytes read again at a time, to compare them with the new lines.
constexpr std::size_t kStretch = std::size_t{1} << 20;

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

// The two files read and cut into lines. What goes wrong with kqz.upd is
// kept for its turn: the data file's faults come first.
struct Inputs {
    bool datCut = false;             // a NUL byte cut kqz.dat short
    bool updCut = false;             // and kqz.upd
    std::string datHead, updHead;    // their first bytes, to tell UTF-16 where cut
    bool hasEntries = false;         // kqz.upd has a line that names a key
    std::exception_ptr updError;     // kqz.upd could not be read

    void ReadUpdate() {
        try {
            const SharedText text = ReadWholeFile(UpdFileName);
            updCut = CutLines(text, UpdList);
            if (updCut) updHead = text->View().substr(0, 64);
        } catch (...) {
            updError = std::current_exception();
            return;
        }
        hasEntries = HasEntries();
    }

    // False when kqz.dat could not be read (LoadError). kqz.upd is read
    // and cut while kqz.dat's lines are cut, where kqz.dat is big; where it
    // is bigger still (PiecesFrom), while kqz.dat is only looked through
    // (ScanData), to be read again a piece at a time once the update is
    // indexed. Sets the run's data text or shape and whether it is threaded.
    bool Read(FileAsRead& datAsRead, RunState& run) {
        try {
            FileReader dat(DatFileName, &datAsRead);
            // A backup that is kqz.dat itself (a hard link) is made from
            // its lines in memory: the replace lets go of kqz.dat first.
            run.inPieces = dat.ReportedSize() >= PiecesFrom() && !NamesOneFile(BackupFileName, DatFileName);
            if (run.inPieces) {
                run.threaded = true;
                Background reading(true, [this] { ReadUpdate(); });
                run.pieces = ScanData([&](char* to, std::size_t n) {
                    const std::size_t got = dat.Read(to, n);
                    if (datHead.size() < 64) datHead.append(to, std::min(got, 64 - datHead.size()));
                    return got;
                });
                datCut = run.pieces.cutAtNul;
                reading.Join();
                return true;
            }
            run.datText = dat.ReadAll();
            run.threaded = run.datText->size() >= ThreadedFrom();
            Background reading(run.threaded, [this] { ReadUpdate(); });
            datCut = CutLines(run.datText, DatList);
            if (datCut) datHead = run.datText->View().substr(0, 64);
            reading.Join();
        } catch (...) {
            LoadError = CauseOf(std::current_exception(), DatFileName);
            return false;
        }
        return true;
    }
};

// A failure to read kqz.dat while it is read in pieces: reported as a
// failure to read it at the start would be.
struct DataReadFailed {
    std::exception_ptr error;
};
// kqz.dat's bytes through `read`, its failures as DataReadFailed.
ReadSome FailingAsData(ReadSome read) {
    return [read = std::move(read)](char* to, std::size_t n) -> std::size_t {
        try {
            return read(to, n);
        } catch (...) {
            throw DataReadFailed{std::current_exception()};
        }
    };
}
// kqz.dat as read, its bytes [from, to) read again from what its read kept
// open.
ReadSome ReadingAgain(const FileAsRead& datAsRead, std::uint64_t from = 0, std::uint64_t to = UINT64_MAX) {
    return [&datAsRead, at = from, to](char* buffer, std::size_t n) mutable -> std::size_t {
        if (at >= to) return 0;
        const std::size_t got =
            ReadAgainAt(datAsRead, DatFileName, at, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, to - at)));
        at += got;
        return got;
    };
}

// The backup holds kqz.dat's lines: it takes kqz.dat's rights. kqz.upd is
// only ever read.
ReplaceRules BackupRules(FileAsRead& datAsRead) {
    return {.backupOf = DatFileName, .backupSource = &datAsRead, .untouched = UpdFileName};
}
void WriteBackupAsRead(const RunState& run, FileAsRead& datAsRead);
void WriteBackup(const RunState& run, FileAsRead& datAsRead) {
    if (run.inPieces) return WriteBackupAsRead(run, datAsRead);
    if (!run.written) {
        WriteLines(BackupFileName, DatList, BackupRules(datAsRead));
        return;
    }
    // Its bytes as they stand: copied by the system from the file read,
    // past our memory; a file small enough that its bytes were kept for
    // the check before the swap is backed up from them, the bytes compared.
    const std::string_view written = *run.written;
    ReplaceWholeFileWith(
        BackupFileName,
        [&](FileOut& out) {
            if (datAsRead.bytes || !out.PutCopyOf(datAsRead, DatFileName, written.size())) out.Put(written);
        },
        BackupRules(datAsRead));
}

// The backup of a kqz.dat read in pieces: its lines as read, read again
// (copied by the system where they stand in the writing form); they must
// be those matched.
void WriteBackupAsRead(const RunState& run, FileAsRead& datAsRead) {
    ReplaceWholeFileWith(
        BackupFileName,
        [&](FileOut& out) {
            if (run.pieces.written && out.PutCopyOf(datAsRead, DatFileName, run.pieces.bytes)) return;
            const DataShape again = ForEachDataPiece(ReadingAgain(datAsRead), true, [&out](const PieceLines& piece) {
                for (const std::string_view line : piece.lines) {
                    out.Put(line);
                    out.Put("\r\n");
                }
            });
            if (again.cutAtNul || again.bytes != run.pieces.bytes || !KeptAsRead(datAsRead, DatFileName))
                throw EFChangedError(DatFileName);
        },
        BackupRules(datAsRead));
}

// Whether the new lines are kqz.dat's bytes as read, read again.
bool RebuildsAsRead(const RunState& run, const FileAsRead& datAsRead) {
    if (!run.pieces.written || run.pieces.lines != static_cast<std::size_t>(KeyList.Count())) return false;
    const ReadSome read = ReadingAgain(datAsRead);
    const std::unique_ptr<char[]> buffer(new char[kStretch]);
    return RebuildsTo([&] { return std::string_view(buffer.get(), read(buffer.get(), kStretch)); }, run.updateBom);
}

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

// The backup's size: the lines as read, CR LF after each.
std::uint64_t BackupBytes(const RunState& run) {
    if (run.written) return run.written->size();
    std::uint64_t bytes = 0;
    for (const std::string_view line : DatList) bytes += line.size() + 2;
    return bytes;
}

// A dry run goes as far as the first byte written: both files judged as
// their replaces judge them, and whether files of their sizes could be made
// there (`backupBytes` at most, as the backup's line ends may grow).
void CheckWritable(FileAsRead& datAsRead, std::uint64_t backupBytes, const ValuesCopied& values, bool bom) {
    CheckReplaceable(BackupFileName, BackupRules(datAsRead), backupBytes, LastRun.unchecked);
    CheckReplaceable(DatFileName, DataFileRules(datAsRead), RebuiltBytes(values, bom), LastRun.unchecked);
}

// The index of the update keys, made while the backup is written where it
// comes first: on a second thread where threaded. The index's failure (out
// of memory) comes first, as on one thread.
std::unique_ptr<KeyIndex> IndexKeys(const RunState& run, FileAsRead& datAsRead) {
    auto index = std::make_unique<KeyIndex>(KeyList);
    Background indexing(run.threaded, [&index] { FillIndex(*index); });
    std::exception_ptr backupError;
    if (run.backupFirst) {
        try {
            WriteBackup(run, datAsRead);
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
bool ReadInputs(FileAsRead& datAsRead, RunState& run) {
    Inputs in;
    // Any failure to read the inputs is reported by the outcome message.
    if (!in.Read(datAsRead, run)) return LoadFailed = true, false;
    if (in.updError) {
        LoadError = CauseOf(in.updError, UpdFileName);
        return LoadFailed = true, false;
    }
    // Reading stops at a NUL byte; rewriting would lose the rest for good.
    if (in.datCut) throw ENulCharError(DatFileName, LooksLikeUtf16(in.datHead));
    if (in.updCut) throw ENulCharError(UpdFileName, LooksLikeUtf16(in.updHead));
    if (!in.hasEntries) throw ENoEntriesError(UpdFileName);
    // The update's lines go once cut into fields; their text stays for the
    // keys and descriptions.
    IndexUpdateLines(run);
    UpdList.Clear();
    return true;
}

// What the run found, for the outcome message.
void NoteCounts(RunState& run) {
    MatchCounts& m = run.matched;
    LastRun = {m.kept, Entries(run.separators) - m.kept, m.dropped, false, std::move(m.droppedKeys)};
}

// The same for a big kqz.dat, read in pieces once the update is indexed:
// only the values taken outlive their piece. What the unchanged check and
// the backup need of it is read again from what its read kept open.
void UpdateInPieces(RunState& run, FileAsRead& datAsRead) {
    // As below; the backup is copied past our memory while the index is made.
    run.backupFirst = !run.dryRun && (!run.pieces.written || run.pieces.lines != static_cast<std::size_t>(KeyList.Count()));
    const DataShape looked = run.pieces;
    std::unique_ptr<ValuesCopied> values;
    try {
        const DataPartReader readPart = [&datAsRead](std::uint64_t from, std::uint64_t to) {
            return FailingAsData(ReadingAgain(datAsRead, from, to));
        };
        values = TakeDataValuesInPieces(IndexKeys(run, datAsRead), run, readPart, looked.bytes, run.pieces);
    } catch (const DataReadFailed& failed) {
        LoadError = CauseOf(failed.error, DatFileName);
        LoadFailed = true;
        return;
    }
    // What was matched must be what was looked through.
    if (run.pieces.cutAtNul || run.pieces.bytes != looked.bytes) throw EFChangedError(DatFileName);
    NoteCounts(run);
    if (!run.backupFirst) {
        if (RebuildsAsRead(run, datAsRead)) {
            LastRun.unchanged = true;
            return;
        }
        if (run.dryRun) return CheckWritable(datAsRead, run.pieces.bytes + run.pieces.lines, *values, run.updateBom);
        WriteBackup(run, datAsRead);
    }
    run.datText.reset();  // the values are copied out of it
    WriteNewLines(datAsRead, *values, run.updateBom);
}

// One run on the files as they stand now. A big data file takes a second
// thread (ThreadedFrom): kqz.upd is read and cut while kqz.dat's lines are
// cut, the update lines are cut into fields in two halves, the index of the
// keys is made while the backup is written, the data lines are matched in
// two parts, and the values are copied while the new lines are made. Every
// result is the same. A dry run stops before the first write.
void UpdateOnce(RunState& run) {
    // kqz.dat as read: another program that writes it before it is replaced
    // keeps its change (on Windows it is kept waiting meanwhile).
    FileAsRead datAsRead;
    if (!ReadInputs(datAsRead, run)) return;
    if (run.inPieces) return UpdateInPieces(run, datAsRead);

    // A run that would change nothing writes nothing: the backup keeps the
    // lines from before the last real update. The new lines are one per
    // entry, CR LF after each: only a data file in that form, with as many
    // lines, can be the same bytes; any other is backed up at once.
    run.written = DatList.BackToBack("\r\n");
    run.backupFirst = run.threaded && !run.dryRun && (!run.written || DatList.Count() != KeyList.Count());
    // The data lines go once matched, where their text alone makes the
    // backup. Where the backup is out, the values are copied while the new
    // lines are made.
    const std::unique_ptr<ValuesCopied> values = TakeDataValues(IndexKeys(run, datAsRead), run);
    NoteCounts(run);
    if (!run.backupFirst) {
        if (run.written && RebuildsTo(*run.written, run.updateBom)) {
            LastRun.unchanged = true;
            return;
        }
        if (run.dryRun) return CheckWritable(datAsRead, BackupBytes(run), *values, run.updateBom);
        WriteBackup(run, datAsRead);
    }
    // The data file's text goes once its lines are saved and its values copied.
    DatList.Clear();
    run.written.reset();
    run.datText.reset();

    WriteNewLines(datAsRead, *values, run.updateBom);
}

// Runs that find kqz.dat written by another program before they replace it
// start again on its new content; after this many the change is reported.
constexpr int kRunsAtMost = 3;

}  // namespace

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
