// The platform's steps of the file layer, private to this folder: the
// sequences of a whole-file read and of an atomic replace stand once
// (Files.cpp, Replace.cpp) and take these steps, which Files_posix.cpp and
// Replace_posix.cpp, or Files_win32.cpp and Replace_win32.cpp, make with
// their system calls and their own judgement
// (POSIX: the judged folder, the lease, flock; Windows: handles, sharing,
// waits on a held file). Not for engine/ or app/: Files.h is the contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/Errors.h"
#include "framework/files/Files.h"
#include "framework/files/Patience.h"
#include "framework/files/RunLock.h"

// How a step went that another program's hold may stop for a while: done,
// or its cause, and whether that cause is a hold worth waiting out.
struct Attempt {
    bool done = true;
    bool held = false;
    ErrorCause cause{};
    static Attempt Failed(ErrorCause why, bool held) { return Attempt{false, held, std::move(why)}; }
};

// Tries `step` again while it fails on a hold that may pass and `patience`
// lasts (Patience.h): done, or the last failure.
template <class Step>
Attempt Patiently(Patience& patience, Step step) {
    for (;;) {
        Attempt tried = step();
        if (tried.done || !patience.Again(tried.held)) return tried;
    }
}

// Whether the file is still as read: the same stamp and, where the bytes
// were kept, the same bytes. readAt(offset, buffer, n) puts the file's
// bytes at `offset` into the buffer and gives how many (fewer at its end),
// or -1 when it cannot read them.
bool StillAsRead(const FileAsRead& asRead, const FileStamp& now,
                 const std::function<long long(std::uint64_t offset, char* buffer, std::size_t n)>& readAt);

// Calls the tests' hook (SetBeforeRenameHook), if any.
void CallBeforeRenameHook(const std::string& fileName);

// A file's identity: its volume and its number there.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
// The identity of what `name` stands for, links followed; false where it
// cannot be looked at.
bool FileIdOf(const std::string& name, FileId& id);

// One read of a whole file, opened anew for each try.
class ReadSteps {
public:
    explicit ReadSteps(const std::string& fileName);
    ~ReadSteps();
    ReadSteps(const ReadSteps&) = delete;
    ReadSteps& operator=(const ReadSteps&) = delete;

    // Opens the file to read, shared with readers and keeping writers out;
    // `keep`: it will be kept as read (POSIX: leased).
    Attempt Open(bool keep);
    // The size it reports, the most bytes a call reads, and the least the
    // text grows by when the file holds more than it reported.
    std::uint64_t ReportedSize() const;
    std::size_t Most() const;
    std::size_t LeastGrowth() const;
    // Up to n bytes at `to`, how many in `got` (0 at its end); or why not,
    // held where another program holds them.
    Attempt ReadSome(char* to, std::size_t n, std::size_t& got);
    // The file's stamp, taken at the open before the first byte was read
    // (where it is to be kept).
    const FileStamp& Stamp() const;
    // Done reading. With `asRead`, what the platform keeps of the file for
    // its replace (its hold; on POSIX the rights a backup takes).
    Attempt Finish(FileAsRead* asRead);

    struct Parts;

private:
    std::unique_ptr<Parts> p_;
};

// One replace of a whole file, in the order Replace.cpp takes the steps.
// Each step reports through its Attempt and raises nothing: the sequence
// decides every error. A cause that names a file is another file's (a
// backup's source, opened for its rights).
class ReplaceSteps {
public:
    ReplaceSteps(const std::string& fileName, const ReplaceRules& rules);
    ~ReplaceSteps();
    ReplaceSteps(const ReplaceSteps&) = delete;
    ReplaceSteps& operator=(const ReplaceSteps&) = delete;

    // First: the name judged (on POSIX from opened folders).
    Attempt JudgeName();
    // Whether replacing would change what the name `shown` shows.
    bool ChangesWhatShows(const std::string& shown) const;
    // What stands at the name, to be replaced (none: a new file, or a link
    // at a backup's name): the sequence refuses what is no file or is
    // read-only.
    struct Old {
        bool exists = false;
        bool file = true;
        bool readOnly = false;
    };
    Old LookAtOld();
    // The file replaced, if any, once judged: kept from our other runs, and
    // the rights the new one takes.
    Attempt KeepOld();
    // The temporary file beside it, always a new file of our own: a
    // leftover of a killed run is removed first; one held is not done.
    Attempt CreateTemp();
    // Before a byte is written: the rights it takes.
    Attempt GiveRights();
    // The bytes, written and flushed to disk. What `content` puts that
    // cannot be written raises EWriteError in its own call.
    Attempt Write(const std::function<void(FileOut&)>& content);
    // What no longer needs the file open before the swap (Windows: closed,
    // with its attributes; our hold of the data file let go).
    Attempt Seal(FileAsRead* asRead);
    // Whether the name still stands for the file as read: done; a change,
    // not done and not held; or why it cannot be looked at now.
    Attempt StillAsRead(const FileAsRead& asRead);
    // The temporary file swapped in at the name.
    Attempt Swap();
    // After the swap: the folder flushed, so the rename lasts.
    Attempt FlushFolder();
    // After a failure before the swap: the temporary file removed.
    void RemoveTemp() noexcept;
    // For a run that writes nothing: whether a new file of `bytes` could
    // take its place: the folder's rights to make it, free space, the
    // file-size limit. What could not be looked at is added to `unchecked`.
    Attempt CheckRoom(std::uint64_t bytes, std::vector<std::string>& unchecked);

    struct Parts;

private:
    std::unique_ptr<Parts> p_;
};

// The platform's part of RunLock: the folder's lock for this run, or null;
// `busy` says whether another run holds it.
std::shared_ptr<FolderLock> TryLockFolderOf(const std::string& fileName, bool& busy);
