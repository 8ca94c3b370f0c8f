// Our own German texts for the causes users meet; the system's own text
// and its code for any other.
#include "framework/core/ErrorText.h"

#include "framework/core/SystemError.h"
#include "framework/core/Text.h"

namespace {

// Characters of a bad line shown; the rest is cut.
constexpr std::size_t kShownLine = 60;

// The kind of failure: the rule that refused, else the system's code.
enum class Kind { None, Other, Missing, NoRights, NotAFile, Held, ReadOnly, ReadOnlyVolume, Full, TooBig,
                  LinkNotFollowed, LinkOwnerCannotReach, Changed, NulByte, Utf16Text, OutOfMemory, NoEntries, BadLine, Untouchable,
                  BackupUnderDataLink };

Kind KindOf(const ErrorCause& c) {
    switch (c.refusal) {
        case Refusal::LinkNotFollowed: return Kind::LinkNotFollowed;
        case Refusal::LinkOwnerCannotReach: return Kind::LinkOwnerCannotReach;
        case Refusal::NotAFile: return Kind::NotAFile;
        case Refusal::ReadOnly: return Kind::ReadOnly;
        case Refusal::Held: return Kind::Held;
        case Refusal::Changed: return Kind::Changed;
        case Refusal::NulByte: return Kind::NulByte;
        case Refusal::Utf16Text: return Kind::Utf16Text;
        case Refusal::NoEntries: return Kind::NoEntries;
        case Refusal::BadLine: return Kind::BadLine;
        case Refusal::OutOfMemory: return Kind::OutOfMemory;
        case Refusal::Untouchable: return Kind::Untouchable;
        case Refusal::BackupUnderDataLink: return Kind::BackupUnderDataLink;
        case Refusal::None: break;
    }
    if (c.code == 0) return c.op == FileOp::None && c.file.empty() ? Kind::None : Kind::Other;
    switch (KindOfSystemCode(c.code)) {
        case SystemKind::Missing: return Kind::Missing;
        case SystemKind::NoRights: return Kind::NoRights;
        case SystemKind::NotAFile: return Kind::NotAFile;
        case SystemKind::Held: return Kind::Held;
        case SystemKind::ReadOnlyVolume: return Kind::ReadOnlyVolume;
        case SystemKind::Full: return Kind::Full;
        case SystemKind::TooBig: return Kind::TooBig;
        case SystemKind::OutOfMemory: return Kind::OutOfMemory;
        case SystemKind::Other: break;
    }
    return Kind::Other;
}

// Whether the step only reads: no rights then means no right to read.
bool Reads(FileOp op) {
    return op == FileOp::Open || op == FileOp::Read || op == FileOp::Check || op == FileOp::Link;
}

const char* Verb(FileOp op) {
    switch (op) {
        case FileOp::Open: return "geöffnet";
        case FileOp::Read: return "gelesen";
        case FileOp::Create: return "angelegt";
        case FileOp::Write: return "geschrieben";
        case FileOp::Flush: return "auf den Datenträger geschrieben";
        case FileOp::Rights: return "mit ihren Rechten versehen";
        case FileOp::Rename: return "ersetzt";
        case FileOp::Lock: return "gesperrt";
        case FileOp::Remove: return "entfernt";
        case FileOp::Link: return "als Link gelesen";
        case FileOp::Check: return "geprüft";
        case FileOp::None: break;
    }
    return "verarbeitet";
}

// "die Datei kqz.dat", with the folder where given.
std::string TheFile(const ErrorCause& c, const std::string& folder) {
    std::string s = c.file.empty() ? "die Datei" : "die Datei " + ShownText(c.file, kNamesFrom);
    if (!folder.empty()) s += " im Ordner „" + ShownText(folder, kNamesFrom) + "“";
    return s;
}

std::string Capital(std::string s) {
    if (s.compare(0, 4, "die ") == 0) s[0] = 'D';
    return s;
}

// " (Systemfehler 13)" where a system call failed.
std::string CodeOf(const ErrorCause& c) {
    return c.code != 0 ? " (Systemfehler " + std::to_string(c.code) + ")" : std::string();
}

std::string OtherLine(const ErrorCause& c, const std::string& file) {
    std::string line = Capital(file) + " kann nicht " + Verb(c.op) + " werden";
    if (c.code == 0) return line + ".";
    const std::string text = ShownText(SystemTextOf(c.code), TextFrom::Utf8);
    return line + ": " + (text.empty() ? "unbekannter Fehler" : text) + CodeOf(c) + ".";
}

std::string ProblemLine(Kind k, const ErrorCause& c, const std::string& f) {
    const std::string F = Capital(f);
    switch (k) {
        case Kind::Missing: return F + " wurde nicht gefunden" + CodeOf(c) + ".";
        case Kind::NoRights:
            return Reads(c.op) ? "Sie haben keine Rechte, " + f + " zu lesen" + CodeOf(c) + "."
                               : "Ihnen fehlt das Recht, " + f + " zu schreiben oder in ihrem Ordner eine Datei anzulegen" +
                                     CodeOf(c) + ".";
        case Kind::NotAFile: return F + " ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät" + CodeOf(c) + ".";
        case Kind::Held: return F + " wird von einem anderen Programm benutzt" + CodeOf(c) + ".";
        case Kind::ReadOnly: return F + " ist schreibgeschützt.";
        case Kind::ReadOnlyVolume: return F + " liegt auf einem schreibgeschützten Datenträger" + CodeOf(c) + ".";
        case Kind::Full:
            return "Auf dem Datenträger ist kein Platz mehr für " + f + " (Datenträger oder Kontingent voll" +
                   (c.code != 0 ? ", Systemfehler " + std::to_string(c.code) : std::string()) + ").";
        case Kind::TooBig: return F + " würde größer, als das System einer Datei erlaubt" + CodeOf(c) + ".";
        case Kind::LinkNotFollowed: return F + " ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht.";
        case Kind::LinkOwnerCannotReach:
            return F + " ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht, denn er führt in "
                       "einen Ordner, den dieser Benutzer selbst nicht betreten darf.";
        case Kind::Changed: return "Ein anderes Programm hat " + f + " während der Aktualisierung geändert.";
        case Kind::NulByte: return F + " enthält ein Nullzeichen (ein Byte 0) und ist damit keine reine Textdatei.";
        case Kind::Utf16Text:
            return F + " ist als UTF-16 gespeichert (im Editor „Unicode“); ravarirada liest nur ANSI- oder UTF-8-Text.";
        case Kind::OutOfMemory:
            return c.file.empty() ? "Der Arbeitsspeicher reicht nicht aus."
                                  : "Der Arbeitsspeicher reicht für " + f + " nicht aus.";
        case Kind::NoEntries: return F + " enthält keine Zeile mit einem Eintrag.";
        case Kind::Untouchable: return F + " führt über einen Link auf kqz.upd; diese Datei wird nie geändert.";
        case Kind::BackupUnderDataLink:
            return F + " ist das Ziel des Links kqz.dat: Jeder Lauf legt dort die Sicherung ab, so dass kqz.dat "
                       "nie aktualisiert werden kann.";
        case Kind::BadLine:
            return F + ", Zeile " + std::to_string(c.line) + ": „" + ShownText(c.lineText, TextFrom::UserCharset, kShownLine) + "“";
        case Kind::Other:
        case Kind::None: break;
    }
    return OtherLine(c, f);
}

const char* WhatToDo(Kind k, const ErrorCause& c) {
    switch (k) {
        case Kind::Missing: return "Legen Sie die Datei in den Ordner, in dem der kqeupdater gestartet wird.";
        case Kind::NoRights:
            return Reads(c.op) ? "Lassen Sie sich das Recht geben, die Datei zu lesen."
                               : "Lassen Sie sich das Schreibrecht für den Ordner und die Datei geben, oder "
                                 "starten Sie ravarirada als ein Benutzer, der es hat.";
        case Kind::NotAFile:
            // The backup is ours to make: what stands at its name is in the way.
            return c.file == "kqz.dat.old" ? "Benennen Sie um, was unter dem Namen kqz.dat.old steht, oder "
                                             "verschieben Sie es; ravarirada legt die Sicherung dann neu an."
                                           : "Ersetzen Sie sie durch eine gewöhnliche Textdatei.";
        case Kind::Held: return "Schließen Sie das andere Programm (etwa einen Editor) und starten Sie noch einmal.";
        case Kind::ReadOnly: return "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal.";
        case Kind::ReadOnlyVolume:
            return "Heben Sie den Schreibschutz des Datenträgers auf (etwa den Schieber einer Speicherkarte) und "
                   "starten Sie noch einmal.";
        case Kind::Full: return "Schaffen Sie Platz auf dem Datenträger und starten Sie noch einmal.";
        case Kind::TooBig: return "Lassen Sie die Größenbeschränkung für Dateien anheben oder nehmen Sie einen anderen Datenträger.";
        case Kind::LinkNotFollowed:
        case Kind::LinkOwnerCannotReach:
            return "Ersetzen Sie den Link durch die Datei selbst oder lassen Sie ihn vom Besitzer der Datei anlegen.";
        case Kind::Changed: return "Schließen Sie das Programm, das die Datei schreibt, und starten Sie noch einmal.";
        case Kind::NulByte: return "Entfernen Sie das Nullzeichen mit einem Editor oder nehmen Sie die Datei aus einer Sicherung.";
        case Kind::Utf16Text:
            return "Öffnen Sie die Datei im Editor, wählen Sie „Speichern unter“ und als Codierung ANSI oder UTF-8, "
                   "und starten Sie noch einmal.";
        case Kind::OutOfMemory: return "Schließen Sie andere Programme und starten Sie noch einmal.";
        case Kind::Untouchable: return "Entfernen Sie den Link und starten Sie noch einmal.";
        case Kind::BackupUnderDataLink:
            return "Ersetzen Sie den Link kqz.dat durch eine Kopie von kqz.dat.old und starten Sie noch einmal.";
        case Kind::NoEntries: return "Jede Zeile hat die Form Schlüssel,Wert,Beschreibung; lassen Sie sich eine vollständige kqz.upd geben.";
        case Kind::BadLine: return "Hier fehlt das zweite Komma: Jede Zeile muss die Form Schlüssel,Wert,Beschreibung haben.";
        case Kind::Other:
        case Kind::None: break;
    }
    return "";
}

}  // namespace

std::string DetailOf(const ErrorCause& cause, const std::string& folder) {
    const Kind k = KindOf(cause);
    if (k == Kind::None) return {};
    std::string detail = ProblemLine(k, cause, TheFile(cause, folder));
    const std::string todo = WhatToDo(k, cause);
    if (!todo.empty()) detail += "\n" + todo;
    // The headline names only the file that failed; what stands on disk is
    // said too.
    if (cause.backupWritten)
        detail += "\nDie alten Zeilen von kqz.dat stehen schon in kqz.dat.old; kqz.dat selbst ist unverändert.";
    return detail;
}
