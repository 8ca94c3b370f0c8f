// The German texts of the error family.
#include "framework/core/Errors.h"

namespace {
// Takes the cause by value to change its own copy. The name replaces whatever the cause held, so
// an empty fileName clears it.
ErrorCause Naming(const std::string& fileName, ErrorCause cause) {
    cause.file = fileName;
    return cause;
}
}  // namespace

EFOpenError::EFOpenError(const std::string& fileName, ErrorCause cause)
    : EStreamError("Datei " + fileName + " kann nicht geöffnet werden", Naming(fileName, std::move(cause))) {}

EFCreateError::EFCreateError(const std::string& fileName, ErrorCause cause)
    : EStreamError("Datei " + fileName + " kann nicht erstellt werden", Naming(fileName, std::move(cause))) {}

// The headline doesn't name the file; only the detail made from the cause does.
EReadError::EReadError(const std::string& fileName, ErrorCause cause)
    : EStreamError("Stream-Read-Fehler", Naming(fileName, std::move(cause))) {}

EWriteError::EWriteError(const std::string& fileName, ErrorCause cause)
    : EStreamError("Stream-Write-Fehler", Naming(fileName, std::move(cause))) {}

// No system call failed here, so the cause is fixed: code 0 and the refusal Changed. The message
// has no full stop, as ExceptionReportText adds it.
EFChangedError::EFChangedError(const std::string& fileName)
    : EStreamError("Datei " + fileName +
                       " wurde während der Aktualisierung von einem anderen Programm\n"
                       "geändert. Die Änderung bleibt erhalten; bitte starten Sie noch einmal",
                   ErrorCause{fileName, FileOp::Check, 0, Refusal::Changed, 0, {}}) {}

EStringListError::EStringListError(long long index, ErrorCause cause)
    : Exception("Der Index der Liste überschreitet das Maximum (" + std::to_string(index) + ")", std::move(cause)) {}

// The 2 is the index of the missing field, counted from 0: "a,b" has only fields 0 and 1. The
// line's start is copied because the view may not outlive the caller's text; substr takes a
// shorter line whole.
EBadLineError::EBadLineError(const std::string& fileName, long long lineNumber, std::string_view line)
    : EStringListError(2, ErrorCause{fileName, FileOp::Read, 0, Refusal::BadLine, lineNumber,
                                     std::string(line.substr(0, kLineTextKept))}) {}

// The headline is the same for both kinds; `utf16` only picks the refusal, and with it the detail.
ENulCharError::ENulCharError(const std::string& fileName, bool utf16)
    : Exception("Datei " + fileName + " enthält ein Nullzeichen und kann nicht verarbeitet werden",
                ErrorCause{fileName, FileOp::Read, 0, utf16 ? Refusal::Utf16Text : Refusal::NulByte, 0, {}}) {}

ENoEntriesError::ENoEntriesError(const std::string& fileName)
    : Exception("Die Datei " + fileName + " enthält keine Einträge",
                ErrorCause{fileName, FileOp::Read, 0, Refusal::NoEntries, 0, {}}) {}

std::string ExceptionReportText(const Exception& e) {
    std::string text = e.Message();
    // The cast makes the bytes of a UTF-8 character count as above '.', also where char is signed.
    // A text ending in ")" (41, below 46) stays as it is, such as EStringListError's.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

namespace {
// Made at start-up: there may be no memory for it when it is needed.
const std::string kOutOfMemoryText = "Zu wenig Arbeitsspeicher";
}  // namespace

// The constructor leaves the base's message empty, so without this override the headline would be
// blank.
const std::string& EOutOfMemory::Message() const noexcept { return kOutOfMemoryText; }
const char* EOutOfMemory::what() const noexcept { return kOutOfMemoryText.c_str(); }
