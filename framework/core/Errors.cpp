// The German texts of the error family.
#include "framework/core/Errors.h"

EFOpenError::EFOpenError(const std::string& fileName)
    : EStreamError("Datei " + fileName + " kann nicht geöffnet werden") {}

EFCreateError::EFCreateError(const std::string& fileName)
    : EStreamError("Datei " + fileName + " kann nicht erstellt werden") {}

EReadError::EReadError() : EStreamError("Stream-Read-Fehler") {}

EWriteError::EWriteError() : EStreamError("Stream-Write-Fehler") {}

EFChangedError::EFChangedError(const std::string& fileName)
    : EStreamError("Datei " + fileName +
                   " wurde während der Aktualisierung von einem anderen Programm\n"
                   "geändert. Die Änderung bleibt erhalten; bitte starten Sie noch einmal") {}

EStringListError::EStringListError(long long index)
    : Exception("Der Index der Liste überschreitet das Maximum (" + std::to_string(index) + ")") {}

ENulCharError::ENulCharError(const std::string& fileName)
    : Exception("Datei " + fileName + " enthält ein Nullzeichen und kann nicht verarbeitet werden") {}

ENoEntriesError::ENoEntriesError(const std::string& fileName)
    : Exception("Die Datei " + fileName + " enthält keine Einträge") {}

std::string ExceptionReportText(const Exception& e) {
    std::string text = e.Message();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

namespace {
// Made at start-up: there may be no memory for it when it is needed.
const std::string kOutOfMemoryText = "Zu wenig Arbeitsspeicher";
}  // namespace

const std::string& EOutOfMemory::Message() const noexcept { return kOutOfMemoryText; }
const char* EOutOfMemory::what() const noexcept { return kOutOfMemoryText.c_str(); }
