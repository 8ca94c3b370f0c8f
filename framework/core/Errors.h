// The framework's error family. Messages are German and UTF-8; the GUI
// backends convert them for display.
#pragma once

#include <new>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The step of a file's handling that failed.
enum class FileOp { None, Open, Read, Create, Write, Flush, Rights, Rename, Lock, Remove, Link, Check };

// What went wrong, as the user is told it (ErrorText.cpp): a rule of ours
// that refused, or the kind of a system code (ClassOfCode, SystemError.h).
// Each is listed here once; the texts and the steps' waits go by it.
enum class Fault {
    None,
    Other,            // the system's own text says it
    Missing,          // no such file or folder
    NoRights,         // access denied
    LinkNotFollowed,  // a link another user owns, to what they do not own
    LinkOwnerCannotReach,  // a link another user owns, into a folder they may not search
    NotAFile,         // a folder, device, FIFO or socket where a file should be
    ReadOnly,         // a file without any write bit
    ReadOnlyVolume,
    Full,             // disk or quota full
    TooBig,           // over the file-size limit
    Held,             // another program holds it (its lock, its open file)
    Changed,          // another program wrote it during the run
    NulByte,
    Utf16Text,        // a NUL byte, for the file is UTF-16 text
    NoEntries,
    BadLine,          // a line with a value but no description
    OutOfMemory,
    Untouchable,      // a replace would change a file that must stay (kqz.upd)
    BackupUnderDataLink,  // the backup is where the data file's link leads
};
// The faults a rule of ours gives where no system call failed.
using Refusal = Fault;

// What made an error: the file as the user names it, the step, and the
// system's own code (errno on POSIX, GetLastError on Windows; 0 where no
// system call failed), or the rule that refused.
// For a bad line also its number, as the reading rule counts lines, and
// its first bytes (kLineTextKept at most).
struct ErrorCause {
    std::string file;
    FileOp op = FileOp::None;
    long code = 0;
    Refusal refusal = Refusal::None;
    long long line = 0;
    std::string lineText{};
    bool backupWritten = false;  // kqz.dat.old already held the old lines
    const char* call = "";       // the system call that failed, by its name in the call table
};
constexpr std::size_t kLineTextKept = 256;

// A system call's failure: its step and code (the caller reads errno or
// GetLastError right after the call).
inline ErrorCause SystemCause(FileOp op, long code) { return ErrorCause{{}, op, code, Refusal::None, 0, {}}; }
// A rule of ours that refused, at a step.
inline ErrorCause Refused(Refusal why, FileOp op = FileOp::None) { return ErrorCause{{}, op, 0, why, 0, {}}; }

class Exception {
public:
    explicit Exception(std::string message, ErrorCause cause = {})
        : message_(std::move(message)), cause_(std::move(cause)) {}
    virtual ~Exception() = default;
    // The headline: the text the user has always been shown.
    virtual const std::string& Message() const noexcept { return message_; }
    const ErrorCause& Cause() const noexcept { return cause_; }
    // Notes that the backup was already written when this failure came.
    void NoteBackupWritten() noexcept { cause_.backupWritten = true; }

private:
    std::string message_;
    ErrorCause cause_;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

// The errors of a named file take its name into their cause.
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName, ErrorCause cause = {});
};

class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName, ErrorCause cause = {});
};

class EReadError : public EStreamError {
public:
    explicit EReadError(const std::string& fileName = {}, ErrorCause cause = {});
};

class EWriteError : public EStreamError {
public:
    explicit EWriteError(const std::string& fileName = {}, ErrorCause cause = {});
};

// The file to be replaced is no longer what was read: another program wrote
// it meanwhile. Nothing was replaced, so its change stays.
class EFChangedError : public EStreamError {
public:
    explicit EFChangedError(const std::string& fileName);
};

class EStringListError : public Exception {
public:
    explicit EStringListError(long long index, ErrorCause cause = {});
};

// Text of the top-level report: the message, with "." added unless it is
// empty or ends in a character whose code is not above ".".
std::string ExceptionReportText(const Exception& e);

// A file we refuse to process because reading it would silently drop data.
class ENulCharError : public Exception {
public:
    // `utf16`: the file is UTF-16 text, whose every other byte is 0.
    explicit ENulCharError(const std::string& fileName, bool utf16 = false);
};

// An update line with a value but no description: field 2 is missing.
class EBadLineError : public EStringListError {
public:
    EBadLineError(const std::string& fileName, long long lineNumber, std::string_view line);
};

// An update file with no entries: applying it would empty the data file.
class ENoEntriesError : public Exception {
public:
    explicit ENoEntriesError(const std::string& fileName);
};

// Raised when memory runs out (see Memory.cpp). Made without allocating, and
// a std::bad_alloc too, as the language asks of allocation failures.
class EOutOfMemory : public Exception, public std::bad_alloc {
public:
    EOutOfMemory() noexcept : Exception(std::string(), ErrorCause{{}, FileOp::None, 0, Refusal::OutOfMemory, 0, {}}) {}
    const std::string& Message() const noexcept override;
    const char* what() const noexcept override;
};
