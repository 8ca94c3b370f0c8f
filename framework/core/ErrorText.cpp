// Our own German texts for the causes users meet; the system's own text
// and its code for any other.
#include "framework/core/ErrorText.h"

#include "framework/core/SystemError.h"
#include "framework/core/Text.h"

namespace {

// Characters of a bad line shown; the rest is cut.
constexpr std::size_t kShownLine = 60;

// The fault: the rule that refused, else the system's code.
Fault FaultOf(const ErrorCause& c) {
    // A refusal wins over the code, so a cause that carries both is told by our rule and not by
    // the system's text.
    if (c.refusal != Fault::None) return c.refusal;
    // Without refusal or code, a named file or step still counts as a failure. EReadError made
    // with its defaults has neither and gives None, so DetailOf stays empty; EFOpenError with only
    // a file name gives Other, and the user reads that the file "kann nicht verarbeitet werden".
    if (c.code == 0) return c.op == FileOp::None && c.file.empty() ? Fault::None : Fault::Other;
    return ClassOfCode(c.code).fault;
}

// Whether the step only reads: no rights then means no right to read.
bool Reads(FileOp op) {
    // Every step not listed, FileOp::None and Lock among them, counts as writing and gets the
    // texts about the right to write. A new reading step has to be added here.
    return op == FileOp::Open || op == FileOp::Read || op == FileOp::Check || op == FileOp::Link;
}

// The participle for OtherLine's sentence "Die Datei ... kann nicht ... werden", so each text must
// fit between "nicht" and "werden".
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
        // None leaves the switch instead of having a default label, so a compiler that warns about
        // unhandled enumerators can point here when FileOp grows.
        case FileOp::None: break;
    }
    // Neutral wording for a cause that names a file but no step.
    return "verarbeitet";
}

// "die Datei kqz.dat", with the folder where given.
std::string TheFile(const ErrorCause& c, const std::string& folder) {
    // The phrase starts in lower case for use inside a sentence; Capital makes the form for its
    // start. "die Datei" is the same in nominative and accusative, so it fits both as subject and
    // after "für" or "hat". Another noun here would break those sentences and the "ihrem" and
    // "sie" that refer back to it.
    std::string s = c.file.empty() ? "die Datei" : "die Datei " + ShownText(c.file, kNamesFrom);
    if (!folder.empty()) s += " im Ordner „" + ShownText(folder, kNamesFrom) + "“";
    return s;
}

std::string Capital(std::string s) {
    // Only a leading "die " is changed, and its first letter is one byte, so the rest of the UTF-8
    // text stays as it is. Text shorter than four bytes just compares unequal.
    if (s.compare(0, 4, "die ") == 0) s[0] = 'D';
    return s;
}

// " (Systemfehler 13)" where a system call failed.
std::string CodeOf(const ErrorCause& c) {
    // Empty for code 0, so callers can append it without asking whether a system call failed.
    return c.code != 0 ? " (Systemfehler " + std::to_string(c.code) + ")" : std::string();
}

std::string OtherLine(const ErrorCause& c, const std::string& file) {
    std::string line = Capital(file) + " kann nicht " + Verb(c.op) + " werden";
    // With code 0 there is no system text to look up, so the sentence ends here.
    if (c.code == 0) return line + ".";
    const std::string text = ShownText(SystemTextOf(c.code), TextFrom::Utf8);
    // The number is added even when the system has no text for it: code 9999 without a text ends
    // in ": unbekannter Fehler (Systemfehler 9999).".
    return line + ": " + (text.empty() ? "unbekannter Fehler" : text) + CodeOf(c) + ".";
}

// Takes `f` as TheFile made it and uses `F` where the file opens the sentence. A fault that leaves
// the switch by break gets OtherLine, the one text that depends on the step's verb.
std::string ProblemLine(Fault k, const ErrorCause& c, const std::string& f) {
    const std::string F = Capital(f);
    switch (k) {
        case Fault::Missing: return F + " wurde nicht gefunden" + CodeOf(c) + ".";
        case Fault::NoRights:
            // The step decides which right is missing: Open or Check speaks of reading, Create or
            // Rename of writing the file or making one in its folder.
            return Reads(c.op) ? "Sie haben keine Rechte, " + f + " zu lesen" + CodeOf(c) + "."
                               : "Ihnen fehlt das Recht, " + f + " zu schreiben oder in ihrem Ordner eine Datei anzulegen" +
                                     CodeOf(c) + ".";
        case Fault::NotAFile: return F + " ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät" + CodeOf(c) + ".";
        case Fault::Held: return F + " wird von einem anderen Programm benutzt" + CodeOf(c) + ".";
        case Fault::ReadOnly: return F + " ist schreibgeschützt.";
        case Fault::ReadOnlyVolume: return F + " liegt auf einem schreibgeschützten Datenträger" + CodeOf(c) + ".";
        case Fault::Full:
            // The code goes inside the parentheses already open, after a comma; CodeOf would add a
            // second pair. Code 28 gives "(Datenträger oder Kontingent voll, Systemfehler 28)".
            return "Auf dem Datenträger ist kein Platz mehr für " + f + " (Datenträger oder Kontingent voll" +
                   (c.code != 0 ? ", Systemfehler " + std::to_string(c.code) : std::string()) + ").";
        case Fault::TooBig: return F + " würde größer, als das System einer Datei erlaubt" + CodeOf(c) + ".";
        case Fault::LinkNotFollowed: return F + " ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht.";
        case Fault::LinkOwnerCannotReach:
            return F + " ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht, denn er führt in "
                       "einen Ordner, den dieser Benutzer selbst nicht betreten darf.";
        case Fault::Changed: return "Ein anderes Programm hat " + f + " während der Aktualisierung geändert.";
        case Fault::NulByte: return F + " enthält ein Nullzeichen (ein Byte 0) und ist damit keine reine Textdatei.";
        case Fault::Utf16Text:
            return F + " ist als UTF-16 gespeichert (im Editor „Unicode“); ravarirada liest nur ANSI- oder UTF-8-Text.";
        case Fault::OutOfMemory:
            // EOutOfMemory names no file, and the sentence would then speak of a bare "die Datei"
            // nobody can identify.
            return c.file.empty() ? "Der Arbeitsspeicher reicht nicht aus."
                                  : "Der Arbeitsspeicher reicht für " + f + " nicht aus.";
        case Fault::NoEntries: return F + " enthält keine Zeile mit einem Eintrag.";
        case Fault::Untouchable: return F + " führt über einen Link auf kqz.upd; diese Datei wird nie geändert.";
        case Fault::BackupUnderDataLink:
            return F + " ist das Ziel des Links kqz.dat: Jeder Lauf legt dort die Sicherung ab, so dass kqz.dat "
                       "nie aktualisiert werden kann.";
        case Fault::BadLine:
            // The line is file content, so it is read in the user's charset, unlike the names.
            // This text only quotes it; that the second comma is missing is said by WhatToDo, so
            // the two belong together.
            return F + ", Zeile " + std::to_string(c.line) + ": „" + ShownText(c.lineText, TextFrom::UserCharset, kShownLine) + "“";
        case Fault::Other:
        case Fault::None: break;
    }
    return OtherLine(c, f);
}

// Advice for the same fault ProblemLine described, so both must be kept in step. An empty string
// means there is none.
const char* WhatToDo(Fault k, const ErrorCause& c) {
    switch (k) {
        case Fault::Missing: return "Legen Sie die Datei in den Ordner, in dem der kqeupdater gestartet wird.";
        case Fault::NoRights:
            return Reads(c.op) ? "Lassen Sie sich das Recht geben, die Datei zu lesen."
                               : "Lassen Sie sich das Schreibrecht für den Ordner und die Datei geben, oder "
                                 "starten Sie ravarirada als ein Benutzer, der es hat.";
        case Fault::NotAFile:
            // The backup is ours to make: what stands at its name is in the way.
            return c.file == "kqz.dat.old" ? "Benennen Sie um, was unter dem Namen kqz.dat.old steht, oder "
                                             "verschieben Sie es; ravarirada legt die Sicherung dann neu an."
                                           : "Ersetzen Sie sie durch eine gewöhnliche Textdatei.";
        case Fault::Held: return "Schließen Sie das andere Programm (etwa einen Editor) und starten Sie noch einmal.";
        case Fault::ReadOnly: return "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal.";
        case Fault::ReadOnlyVolume:
            return "Heben Sie den Schreibschutz des Datenträgers auf (etwa den Schieber einer Speicherkarte) und "
                   "starten Sie noch einmal.";
        case Fault::Full: return "Schaffen Sie Platz auf dem Datenträger und starten Sie noch einmal.";
        case Fault::TooBig: return "Lassen Sie die Größenbeschränkung für Dateien anheben oder nehmen Sie einen anderen Datenträger.";
        // ProblemLine tells these two apart, but the way out is the same for both.
        case Fault::LinkNotFollowed:
        case Fault::LinkOwnerCannotReach:
            return "Ersetzen Sie den Link durch die Datei selbst oder lassen Sie ihn vom Besitzer der Datei anlegen.";
        case Fault::Changed: return "Schließen Sie das Programm, das die Datei schreibt, und starten Sie noch einmal.";
        case Fault::NulByte: return "Entfernen Sie das Nullzeichen mit einem Editor oder nehmen Sie die Datei aus einer Sicherung.";
        case Fault::Utf16Text:
            return "Öffnen Sie die Datei im Editor, wählen Sie „Speichern unter“ und als Codierung ANSI oder UTF-8, "
                   "und starten Sie noch einmal.";
        case Fault::OutOfMemory: return "Schließen Sie andere Programme und starten Sie noch einmal.";
        case Fault::Untouchable: return "Entfernen Sie den Link und starten Sie noch einmal.";
        case Fault::BackupUnderDataLink:
            return "Ersetzen Sie den Link kqz.dat durch eine Kopie von kqz.dat.old und starten Sie noch einmal.";
        case Fault::NoEntries: return "Jede Zeile hat die Form Schlüssel,Wert,Beschreibung; lassen Sie sich eine vollständige kqz.upd geben.";
        case Fault::BadLine: return "Hier fehlt das zweite Komma: Jede Zeile muss die Form Schlüssel,Wert,Beschreibung haben.";
        // For a cause known only by the system's text there is no advice to give, and DetailOf
        // then adds no line.
        case Fault::Other:
        case Fault::None: break;
    }
    return "";
}

}  // namespace

std::string DetailOf(const ErrorCause& cause, const std::string& folder) {
    // Classified once, so that problem and advice speak of the same fault.
    const Fault k = FaultOf(cause);
    // Returns before the note on the backup too: a cause that says nothing gives no detail even
    // with backupWritten set.
    if (k == Fault::None) return {};
    std::string detail = ProblemLine(k, cause, TheFile(cause, folder));
    const std::string todo = WhatToDo(k, cause);
    // The line break is added only together with a text, so the detail never ends in an empty
    // line. A Changed cause gives two lines, and three with backupWritten set.
    if (!todo.empty()) detail += "\n" + todo;
    // The headline names only the file that failed; what stands on disk is
    // said too.
    if (cause.backupWritten)
        detail += "\nDie alten Zeilen von kqz.dat stehen schon in kqz.dat.old; kqz.dat selbst ist unverändert.";
    return detail;
}
