/*
 * Holds the German outcome texts of a run and builds the line of counts that goes with them.
 * CountsLine puts its three parts together through one helper, which formats a number and picks
 * singular or plural. RunSummary takes that finished line and works a note into its end, so a
 * change to its wording or ending reaches both. The failure table below is plain data, with its
 * length beside it.
 */
#include "app/Messages.h"

const char* const UpdatedMessage = "Die Datei kqz.dat wurde aktualisiert.";
const char* const UpToDateMessage = "Die Datei kqz.dat ist schon auf dem neuesten Stand.";
const char* const FilesMissingMessage =
    "Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
    "Verzeichnis wie der kqeupdater befinden!";

namespace {
// With German thousands separators: 1.000.000.
std::string Count(std::size_t n, const char* one, const char* many) {
    const std::string digits = std::to_string(n);
    std::string shown;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A dot goes in where the digits still to come, this one included, are a multiple of
        // three: 1234567 gets one before the 2 (six left) and one before the 5 (three left),
        // giving 1.234.567. Without i > 0, 100 would become .100.
        if (i > 0 && (digits.size() - i) % 3 == 0) shown += '.';
        shown += digits[i];
    }
    // Only exactly 1 takes the singular; 0 takes the plural, as in "0 sind neu".
    return shown + " " + (n == 1 ? one : many);
}
}  // namespace

std::string CountsLine(const RunCounts& c) {
    // Zero counts are not left out: kept 1200, added 1, dropped 0 gives "1.200 Einträge behalten
    // ihren Wert, 1 ist neu, 0 alte Einträge entfallen."
    return Count(c.kept, "Eintrag behält seinen Wert", "Einträge behalten ihren Wert") + ", " +
           Count(c.added, "ist neu", "sind neu") + ", " +
           Count(c.dropped, "alter Eintrag entfällt", "alte Einträge entfallen") + ".";
}

std::string RunSummary(const RunCounts& c) {
    // An unchanged run gets this sentence whatever its counts hold.
    if (c.unchanged) return "Es wurde nichts geschrieben; kqz.dat.old blieb, wie sie war.";
    std::string line = CountsLine(c);
    // Relies on CountsLine ending in exactly one full stop; with another ending this would cut off
    // something else.
    line.pop_back();  // the full stop goes after the note
    // With dropped 2 the line ends "2 alte Einträge entfallen (sie stehen noch in kqz.dat.old).";
    // with 0 there is no note and only the full stop comes back.
    if (c.dropped > 0) line += c.dropped == 1 ? " (er steht noch in kqz.dat.old)" : " (sie stehen noch in kqz.dat.old)";
    return line + ".";
}

const DetailHelp kDetailHelp[] = {
    {"Die Datei kqz.dat wurde nicht gefunden.",
     "Legen Sie die Datei in den Ordner, in dem der kqeupdater gestartet wird."},
    {"Sie haben keine Rechte, die Datei kqz.dat zu lesen.", "Lassen Sie sich das Recht geben, die Datei zu lesen."},
    {"Ihnen fehlt das Recht, die Datei kqz.dat zu schreiben oder in ihrem Ordner eine Datei anzulegen.",
     "Lassen Sie sich das Schreibrecht für den Ordner und die Datei geben, oder starten Sie ravarirada als ein "
     "Benutzer, der es hat."},
    {"Die Datei kqz.dat ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät.",
     "Ersetzen Sie sie durch eine gewöhnliche Textdatei."},
    {"Die Datei kqz.dat.old ist keine gewöhnliche Datei, sondern etwa ein Ordner oder ein Gerät.",
     "Benennen Sie um, was unter dem Namen kqz.dat.old steht, oder verschieben Sie es; ravarirada legt die "
     "Sicherung dann neu an."},
    {"Die Datei kqz.dat wird von einem anderen Programm benutzt.",
     "Schließen Sie das andere Programm (etwa einen Editor) und starten Sie noch einmal."},
    {"Die Datei kqz.dat ist schreibgeschützt.", "Heben Sie den Schreibschutz der Datei auf und starten Sie noch einmal."},
    {"Die Datei kqz.dat liegt auf einem schreibgeschützten Datenträger.",
     "Heben Sie den Schreibschutz des Datenträgers auf (etwa den Schieber einer Speicherkarte) und starten Sie "
     "noch einmal."},
    {"Auf dem Datenträger ist kein Platz mehr für die Datei kqz.dat (Datenträger oder Kontingent voll).",
     "Schaffen Sie Platz auf dem Datenträger und starten Sie noch einmal."},
    {"Die Datei kqz.dat würde größer, als das System einer Datei erlaubt.",
     "Lassen Sie die Größenbeschränkung für Dateien anheben oder nehmen Sie einen anderen Datenträger."},
    {"Die Datei kqz.dat ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht.",
     "Ersetzen Sie den Link durch die Datei selbst oder lassen Sie ihn vom Besitzer der Datei anlegen."},
    {"Die Datei kqz.dat ist ein Link, der einem anderen Benutzer gehört; ravarirada folgt ihm nicht, denn er führt in "
     "einen Ordner, den dieser Benutzer selbst nicht betreten darf.",
     "Ersetzen Sie den Link durch die Datei selbst oder lassen Sie ihn vom Besitzer der Datei anlegen."},
    {"Die Datei kqz.dat.old führt über einen Link auf kqz.upd; diese Datei wird nie geändert.",
     "Entfernen Sie den Link und starten Sie noch einmal."},
    {"Die Datei kqz.dat.old ist das Ziel des Links kqz.dat: Jeder Lauf legt dort die Sicherung ab, so dass kqz.dat "
     "nie aktualisiert werden kann.",
     "Ersetzen Sie den Link kqz.dat durch eine Kopie von kqz.dat.old und starten Sie noch einmal."},
    {"Ein anderes Programm hat die Datei kqz.dat während der Aktualisierung geändert.",
     "Schließen Sie das Programm, das die Datei schreibt, und starten Sie noch einmal."},
    {"Die Datei kqz.dat enthält ein Nullzeichen (ein Byte 0) und ist damit keine reine Textdatei.",
     "Entfernen Sie das Nullzeichen mit einem Editor oder nehmen Sie die Datei aus einer Sicherung."},
    {"Die Datei kqz.dat ist als UTF-16 gespeichert (im Editor „Unicode“); ravarirada liest nur ANSI- oder "
     "UTF-8-Text.",
     "Öffnen Sie die Datei im Editor, wählen Sie „Speichern unter“ und als Codierung ANSI oder UTF-8, und starten "
     "Sie noch einmal."},
    {"Der Arbeitsspeicher reicht für die Datei kqz.dat nicht aus.",
     "Schließen Sie andere Programme und starten Sie noch einmal."},
    {"Die Datei kqz.upd enthält keine Zeile mit einem Eintrag.",
     "Jede Zeile hat die Form Schlüssel,Wert,Beschreibung; lassen Sie sich eine vollständige kqz.upd geben."},
    {"Die Datei kqz.upd, Zeile 2: „b,2“",
     "Hier fehlt das zweite Komma: Jede Zeile muss die Form Schlüssel,Wert,Beschreibung haben."},
};
// Has to be worked out here, where the array's size is known: the header declares it without a
// bound.
const std::size_t kDetailHelpCount = sizeof kDetailHelp / sizeof kDetailHelp[0];
