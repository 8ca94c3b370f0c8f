// Whole-file streams: the read (Files.cpp) and the atomic replace
// (Replace.cpp), written once on the platform's steps (Steps.h, made by
// Files_posix.cpp and Replace_posix.cpp, or the _win32 ones).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/TextBlock.h"
#include "framework/files/FileOut.h"

// Which file a name stood for and how it stood: device and file number,
// size, and the times of its last write and of its last change of any kind
// (the platform's units; 0 where the volume keeps none).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t written = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// What a read keeps open of the file, each platform's own (Files_posix.h,
// Files_win32.h), and on POSIX the rights a backup takes (Rights_posix.h).
struct HeldFile;
struct Rights;

// A file as ReadWholeFile read it, so that replacing it can tell whether
// another program wrote it meanwhile. Filled in by ReadWholeFile.
struct FileAsRead {
    FileStamp stamp;        // taken before the first byte was read
    SharedText bytes;       // what was read, kept where it is small enough to compare
    std::shared_ptr<HeldFile> hold;  // the file kept open: shared with readers only (Windows), leased (Linux)
    std::shared_ptr<const Rights> rights;  // POSIX: the rights a backup of it takes, as read
};

// Files up to this size are also compared byte for byte: a write in place
// within the same tick of a coarse clock leaves the stamp as it was.
constexpr std::uint64_t kComparedBytesUpTo = std::uint64_t{4} << 20;

// Whether the two names stand for one file now: a link at one to the
// other, or two hard links of it. False where either cannot be looked at.
bool NamesOneFile(const std::string& a, const std::string& b);

// For tests: called with a file's name once its new content is flushed,
// just before the replace checks that the file is still as read and swaps
// the new one in. Null (the default) calls nothing.
using BeforeRenameHook = void (*)(const std::string& fileName);
void SetBeforeRenameHook(BeforeRenameHook hook) noexcept;

// Opens an existing file for reading, shared with readers and refusing
// writers while open, and returns its whole content, read to the end of
// the file whatever size it reports. Only a regular file is read. On POSIX
// systems a symbolic link is followed only when it is the caller's own or
// its owner owns what it points to (a chain link by link). On Windows a
// file another program holds (shared with no one, open for writing, a
// locked range) is waited for as a replace waits (Patience.h). Raises
// EFOpenError if it cannot be opened, EReadError if reading fails midway.
// With `asRead`, notes the file as read there; on Windows it then stays
// open, shared with readers only, until asRead lets it go (a replace with
// it does so before the swap).
SharedText ReadWholeFile(const std::string& fileName, FileAsRead* asRead = nullptr);

// The same read, its bytes taken a piece at a time: a big file need never
// stand whole in memory. Opened as ReadWholeFile opens (judged, waited for
// while another program holds it; raises EFOpenError). Its bytes are never
// kept for the byte-for-byte check: the stamp alone tells a write.
class FileReader {
public:
    FileReader(const std::string& fileName, FileAsRead* asRead);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    std::uint64_t ReportedSize() const;
    // What ReadWholeFile returns: the whole file (a hold met midway: opened
    // and read anew from its start). Raises EReadError.
    SharedText ReadAll();
    // Or: up to n more bytes at `to`; 0 at the end, where the file is noted as
    // read. A range another program holds is waited for where it stands.
    // Raises EReadError.
    std::size_t Read(char* to, std::size_t n);

private:
    struct Parts;
    std::unique_ptr<Parts> p_;
};

// The file as read, read again from what the read kept open (never by its
// name): up to n bytes at `offset`, 0 at its end. Raises EReadError naming
// it, also where nothing is kept open.
std::size_t ReadAgainAt(const FileAsRead& asRead, const std::string& fileName, std::uint64_t offset, char* to,
                        std::size_t n);
// Whether what the read kept open still has the stamp it had then (raises
// EReadError where it cannot be looked at).
bool KeptAsRead(const FileAsRead& asRead, const std::string& fileName);

// What a replace heeds besides the file it replaces.
struct ReplaceRules {
    // The file whose lines this one holds, as a backup: the new file takes
    // its rights (an older backup, whoever made it, only keeps what it kept
    // shut), and a link at this file's name is replaced, never written
    // through.
    std::string backupOf{};
    // That file as read, where it was: a backup takes the rights it had
    // then, whatever stands at its name now. Where the backup's name stands
    // for that very file (a hard link), the source's hold is let go first
    // (Windows): replacing the name must not wait on it; the check before
    // the source's own swap still sees any writer that gets in.
    FileAsRead* backupSource = nullptr;
    // A file whose content must stay as it is, such as an input: a replace
    // that would change what this name shows, through links, is refused.
    std::string untouched{};
    // The file as read before: the name must still stand for that file,
    // unchanged, just before the swap. Otherwise another program wrote it
    // meanwhile: nothing is replaced, and EFChangedError (naming the file)
    // is raised.
    FileAsRead* asRead = nullptr;
};

// Replaces the file with the bytes content(out) puts, atomically: a
// temporary file beside it is written, flushed to disk and renamed over the
// target. The target is either wholly old or wholly new afterwards, also
// when content raises (the temporary file is removed). The new file keeps
// the old one's rights: owner and group (where the caller may set them),
// mode, access list and other kept attributes; a backup takes its source's
// (ReplaceRules). Links are followed as ReadWholeFile follows them. Raises
// EFCreateError (naming the file) when it cannot be created or replaced or
// its rights cannot be kept, EWriteError when writing or flushing fails.
void ReplaceWholeFileWith(const std::string& fileName, const std::function<void(FileOut&)>& content,
                          const ReplaceRules& rules = {});
// The same with bytes that stand in memory already.
inline void ReplaceWholeFile(const std::string& fileName, std::string_view bytes, const ReplaceRules& rules = {}) {
    ReplaceWholeFileWith(fileName, [bytes](FileOut& out) { out.Put(bytes); }, rules);
}

// What a replace judges before it writes a byte (the name, what replacing
// it would change, the old file: a file, not read-only, not held by another
// run), with nothing written: raises what the replace would raise there.
// With `bytes`, also whether a new file of that size could be made (the
// folder's rights, free space, the size limit: what the write would raise);
// what could not be looked at is added to `unchecked`.
void CheckReplaceable(const std::string& fileName, const ReplaceRules& rules = {});
void CheckReplaceable(const std::string& fileName, const ReplaceRules& rules, std::uint64_t bytes,
                      std::vector<std::string>& unchecked);

// Name of the temporary file ReplaceWholeFile uses for `fileName`.
inline std::string TempFileNameFor(const std::string& fileName) { return fileName + ".kqe-tmp"; }
