// The portable part of the file layer: the whole-file read on the
// platform's steps (Steps.h), whether a file is still as read, whether two
// names stand for one file, and the tests' hook before a replace swaps the
// new file in.
#include "framework/files/Files.h"

#include <algorithm>
#include <cstring>

#include "framework/core/Errors.h"
#include "framework/files/Patience.h"
#include "framework/files/Steps.h"

namespace {
BeforeRenameHook theHook = nullptr;

// Reads to the end, whatever size the file reports (some, such as those of
// /proc, say 0 and hold more); the reported size is the first guess. Null
// where a read failed (why in `failed`).
SharedText ReadToEnd(ReadSteps& file, Attempt& failed) {
    const std::uint64_t reportedSize = file.ReportedSize();
    if (reportedSize >= static_cast<std::size_t>(-1)) throw EOutOfMemory();
    auto text = std::make_shared<TextBlock>(static_cast<std::size_t>(reportedSize));
    std::size_t got = 0;
    for (;;) {
        std::size_t n = 0;
        if (got == text->capacity()) {
            // One byte's probe first, so a file of its reported size costs no copy.
            char probe;
            if (failed = file.ReadSome(&probe, 1, n); !failed.done) return nullptr;
            if (n == 0) break;
            const std::size_t cap = text->capacity();
            text->SetSize(got);
            text->Grow(cap + std::max(cap, file.LeastGrowth()));
            text->data()[got++] = probe;
        }
        failed = file.ReadSome(text->data() + got, std::min(text->capacity() - got, file.Most()), n);
        if (!failed.done) return nullptr;
        if (n == 0) break;
        got += n;
    }
    text->SetSize(got);
    return text;
}

}  // namespace

void SetBeforeRenameHook(BeforeRenameHook hook) noexcept { theHook = hook; }

void CallBeforeRenameHook(const std::string& fileName) {
    if (theHook) theHook(fileName);
}

bool StillAsRead(const FileAsRead& asRead, const FileStamp& now,
                 const std::function<long long(std::uint64_t, char*, std::size_t)>& readAt) {
    if (!(now == asRead.stamp)) return false;
    if (!asRead.bytes) return true;
    // Piece by piece, and one byte past the end: the file must end there too.
    const std::string_view was = asRead.bytes->View();
    char piece[32 * 1024];
    for (std::uint64_t at = 0;;) {
        const long long got = readAt(at, piece, sizeof piece);
        if (got < 0) return false;
        const std::size_t n = static_cast<std::size_t>(got);
        const std::size_t left = was.size() - static_cast<std::size_t>(at);
        if (n > left || std::memcmp(piece, was.data() + at, n) != 0) return false;
        if (n == 0) return left == 0;
        at += n;
    }
}

bool NamesOneFile(const std::string& a, const std::string& b) {
    FileId ia;
    FileId ib;
    return FileIdOf(a, ia) && FileIdOf(b, ib) && ia == ib;
}

namespace {
// Notes the file as read, once its bytes are: the stamp from before the
// reading, so a write while it was read shows.
void NoteAsRead(ReadSteps& file, const std::string& fileName, FileAsRead* asRead, const SharedText& text) {
    if (const Attempt kept = file.Finish(asRead); !kept.done) throw EFOpenError(fileName, kept.cause);
    if (!asRead) return;
    asRead->stamp = file.Stamp();
    asRead->bytes = text && text->size() <= kComparedBytesUpTo ? text : nullptr;
}
}  // namespace

SharedText ReadWholeFile(const std::string& fileName, FileAsRead* asRead) {
    return FileReader(fileName, asRead).ReadAll();
}

struct FileReader::Parts {
    Parts(const std::string& name, FileAsRead* read) : fileName(name), asRead(read) {}
    const std::string fileName;
    FileAsRead* const asRead;
    std::unique_ptr<ReadSteps> file;
    Patience patience{fileName};
    bool done = false;

    // A file another program holds is waited for as a replace waits; opened
    // anew each time.
    void Open() {
        const Attempt tried = Patiently(patience, [&] {
            file = std::make_unique<ReadSteps>(fileName);
            return file->Open(asRead != nullptr);
        });
        if (!tried.done) throw EFOpenError(fileName, tried.cause);
    }
};

FileReader::FileReader(const std::string& fileName, FileAsRead* asRead)
    : p_(std::make_unique<Parts>(fileName, asRead)) {
    p_->Open();
}

FileReader::~FileReader() = default;

SharedText FileReader::ReadAll() {
    for (;;) {
        Attempt tried;
        if (SharedText text = ReadToEnd(*p_->file, tried)) {
            NoteAsRead(*p_->file, p_->fileName, p_->asRead, text);
            p_->done = true;
            return text;
        }
        // Held midway: opened and read anew from its start.
        if (!p_->patience.Again(tried.held)) throw EReadError(p_->fileName, tried.cause);
        p_->Open();
    }
}

std::uint64_t FileReader::ReportedSize() const { return p_->file->ReportedSize(); }

std::size_t FileReader::Read(char* to, std::size_t n) {
    if (p_->done) return 0;
    // A locked range: what it held is read once let go; a write under it
    // shows in the stamp.
    std::size_t got = 0;
    const Attempt tried =
        Patiently(p_->patience, [&] { return p_->file->ReadSome(to, std::min(n, p_->file->Most()), got); });
    if (!tried.done) throw EReadError(p_->fileName, tried.cause);
    if (got > 0 || n == 0) return got;
    NoteAsRead(*p_->file, p_->fileName, p_->asRead, nullptr);
    p_->done = true;
    return 0;
}
