// Writes LIESMICH.txt, the read-me of the Windows zip, with the program's
// own message texts. Built for and run on the build machine (CMakeLists.txt).
//
//   liesmich OUTPUT VERSION
//
// UTF-8 with a byte-order mark and CR LF line ends, so Notepad shows the
// umlauts and the lines.
#include <cstdio>
#include <string>

#include "app/Messages.h"
#include "app/WriteOutput.h"
#include "framework/core/Errors.h"

namespace {

// Builds the German read-me in memory and hands it to WriteOutput in one piece. main sets this
// string to the byte-order mark, then Compose calls the section functions, which append to it
// through Put, so the order of the calls is the order of the text. Message frames a text the
// program shows and adds the advice for it; Wrapped breaks the table texts into lines, while the
// other prose is broken by hand in its literals. main assigns the string instead of appending to
// it, so Compose has to run after that assignment.
std::string text;

// Adds lines; '\n' in `s` starts a new one.
void Put(const std::string& s = {}) {
    // Without an argument there is nothing to copy and the call adds one empty line. A text that
    // itself ends in '\n' gets an empty line after it, because the final line end is added below
    // in any case.
    for (char c : s) {
        // The '\r' goes in front of the '\n' that is copied next: "a\nb" becomes "a\r\nb\r\n".
        // Callers pass a bare '\n'; a text that already held "\r\n" would come out with two '\r'.
        if (c == '\n') text += '\r';
        text += c;
    }
    text += "\r\n";
}

// A heading, underlined to its width in characters.
void Heading(const std::string& title) {
    Put(title);
    std::size_t width = 0;
    // Counts the bytes that begin a character: in UTF-8 the further bytes of a character have the
    // form 10xxxxxx, and the comparison adds 0 for them. "Zurück zu den alten Zeilen" has 27 bytes
    // but 26 characters and gets 26 dashes.
    for (char c : title) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    Put(std::string(width, '-'));
}

// A message as its box shows it, indented, and what to do about it.
void Message(const std::string& shown, const std::string& advice) {
    std::string quoted = "  „";
    // Two spaces and the quotation mark take three columns, so three spaces after a break put the
    // message's further lines under its first letter. The '\n' stays bare here, since Put supplies
    // the '\r'.
    for (char c : shown) quoted += c == '\n' ? std::string("\n   ") : std::string(1, c);
    Put(quoted + "“");
    Put(advice);
    Put();
}

// The title and what the program does.
void Intro(const std::string& version) {
    const std::string title = "ravarirada " + version + " – kqz.dat aktualisieren";
    Put(title);
    // With version 1.2 the title has 40 bytes and 38 characters, and 40 - 2 gives 38 signs. This
    // holds while the version is plain ASCII and the dash is the title's one character of several
    // bytes; an umlaut in the title would need one more taken off.
    Put(std::string(title.size() - 2, '='));  // the dash is three bytes, one character
    Put();
    Put("ravarirada.exe bringt Ihre Einstellungsdatei kqz.dat auf den Stand einer\n"
        "neuen Einstellungsliste kqz.upd: Danach enthält kqz.dat genau die Einträge\n"
        "von kqz.upd, in deren Reihenfolge und mit deren Beschreibungen. Wo Sie\n"
        "einen Eintrag schon hatten, bleibt Ihr Wert erhalten.");
    Put();
    Put("So geht es");
    // Typed by hand, ten dashes for ten characters; a new title needs a new count.
    Put("----------");
    // The literals are joined into one text, so the seven steps follow each other without empty
    // lines. Each '\n' ends a printed line; the last piece has none, because Put adds it.
    Put("1. Entpacken Sie die ZIP-Datei zuerst (Rechtsklick auf die Datei, „Alle\n"
        "   extrahieren …“). Aus dem geöffneten ZIP-Ordner heraus gestartet, läuft\n"
        "   ravarirada.exe in einem temporären Ordner und findet Ihre kqz.dat nicht.\n"
        "2. Suchen Sie den Ordner, in dem Ihre kqz.dat liegt: meist der Ordner des\n"
        "   Programms, dessen Einstellungen sie enthält. Sonst finden Sie sie im\n"
        "   Explorer, wenn Sie oben rechts ins Suchfeld „kqz.dat“ eingeben.\n"
        "3. Legen Sie kqz.upd und ravarirada.exe in diesen Ordner.\n"
        "4. Schließen Sie das Programm, das kqz.dat benutzt. Das ist der wichtigste\n"
        "   Schritt: Läuft es weiter, schreibt es beim Beenden womöglich seine alten\n"
        "   Einstellungen über die neue kqz.dat.\n"
        "5. Starten Sie ravarirada.exe dort mit einem Doppelklick.\n"
        "6. Eine Meldung sagt, wie es ausgegangen ist; bestätigen Sie sie mit OK.\n"
        "7. Danach können Sie ravarirada.exe und kqz.upd löschen; kqz.dat.old\n"
        "   behalten Sie, bis Sie sicher sind, dass alles stimmt.");
    Put();
    Put("ravarirada steht unter der MIT-Lizenz (LIZENZ.txt): Sie dürfen es frei\n"
        "verwenden und weitergeben, wenn LIZENZ.txt dabei bleibt.");
    Put();
}

// What a Windows user meets before and around a run: the SmartScreen
// warning, protected folders, the way back, the charset.
void Questions() {
    Heading("Windows warnt vor dem Start");
    Put("ravarirada.exe ist nicht digital signiert. Beim ersten Start kann Windows\n"
        "darum melden: „Der Computer wurde durch Windows geschützt“. Klicken Sie\n"
        "dann auf „Weitere Informationen“ und danach auf „Trotzdem ausführen“.");
    Put();
    Put("Ist unter Windows 11 die intelligente App-Steuerung (Smart App Control)\n"
        "eingeschaltet, gibt es kein „Trotzdem ausführen“: Windows sperrt\n"
        "ravarirada.exe dann ganz. Ausschalten lässt sie sich unter\n"
        "„Windows-Sicherheit“, „App- und Browsersteuerung“; wieder einschalten\n"
        "lässt sie sich danach nur mit einer Neuinstallation von Windows. Fragen\n"
        "Sie im Zweifel Ihren Administrator, oder nehmen Sie einen anderen Rechner.");
    Put();
    // The doubled backslash is a single byte in the text, so Heading counts it once and draws 26
    // dashes.
    Heading("Dateien unter C:\\Programme");
    Put("Liegt Ihre kqz.dat in einem Ordner unter „C:\\Programme“ (oder\n"
        "„C:\\Programme (x86)“), darf sie nur ein Administrator ändern, und es kommt\n"
        "die Meldung, dass kqz.dat.old nicht erstellt werden kann. Starten Sie\n"
        "ravarirada.exe dann mit Rechtsklick und „Als Administrator ausführen“,\n"
        "oder verschieben Sie den Ordner an einen Ort, an dem Sie schreiben dürfen\n"
        "(etwa unter „Dokumente“).");
    Put();
    Heading("Zurück zu den alten Zeilen");
    Put("Die Zeilen, die kqz.dat vor dem letzten Lauf hatte, stehen in kqz.dat.old.\n"
        "Um zu ihnen zurückzukehren, löschen Sie kqz.dat (oder benennen Sie sie um)\n"
        "und benennen Sie kqz.dat.old in kqz.dat um. Zeigt der Explorer keine\n"
        "Endungen, schalten Sie unter „Ansicht“ die „Dateinamenerweiterungen“ ein.\n"
        "Jeder Lauf, der kqz.dat ändert, ersetzt kqz.dat.old.");
    Put();
    Heading("Zeichensatz und Zeilen");
    Put("ravarirada liest kqz.dat und kqz.upd im Zeichensatz des Systems (der\n"
        "ANSI-Codepage von Windows), auf deutschen Systemen Windows-1252. Eine\n"
        "UTF-8-Byte-Order-Mark (BOM) vor der ersten Zeile gehört nicht zum ersten\n"
        "Schlüssel. Jede Zeile hat die Form Schlüssel,Wert,Beschreibung; ein Wert\n"
        "endet am ersten Komma danach. Was in einer Zeile von kqz.dat hinter dem\n"
        "Wert steht, kommt nicht in die neue kqz.dat (die Beschreibung kommt aus\n"
        "kqz.upd); kqz.dat.old behält die ganze Zeile. Ist ein Wert leer, stehen\n"
        "zwei Kommas hintereinander (Schlüssel,,Beschreibung): So bleibt er beim\n"
        "Lesen leer. Die neuen Zeilen enden immer mit CR LF, wie unter Windows\n"
        "üblich.");
    Put();
}

// What it promises: nothing half-written, held files waited for, another
// program's change kept.
void Promises() {
    Put("Ihre alten Zeilen stehen danach in kqz.dat.old (eine ältere kqz.dat.old\n"
        "wird dabei ersetzt). Keine Datei wird halb geschrieben: Nach jedem Fehler\n"
        "ist kqz.dat entweder ganz die alte oder ganz die neue.");
    Put();
    Put("Hält ein anderes Programm (etwa ein Virenscanner, eine Sicherung oder ein\n"
        "Sync-Programm) kqz.dat, kqz.upd oder kqz.dat.old gerade offen, wartet\n"
        "ravarirada bis zu etwa zehn Sekunden darauf, beim Lesen wie beim\n"
        "Schreiben. Ebenso lange wartet es, wenn ravarirada im selben Ordner schon\n"
        "einmal läuft, und arbeitet danach mit dessen Ergebnis weiter.");
    Put();
    Put("Solange ravarirada arbeitet, können andere Programme kqz.dat lesen, aber\n"
        "nicht schreiben. Gelingt es einem doch (manche Netzlaufwerke und\n"
        "Sync-Programme umgehen diese Sperre), geht seine Änderung nicht verloren:\n"
        "ravarirada merkt es vor dem Ersetzen und fängt mit der neuen kqz.dat von\n"
        "vorn an, höchstens dreimal.");
    Put();
}

// The outcome and the files that could not be read, made or replaced.
void FileMessages() {
    Message(UpdatedMessage, "Fertig. kqz.dat ist auf dem neuen Stand, die alten Zeilen stehen in\n"
                            "kqz.dat.old.");
    Message(UpToDateMessage, "kqz.dat hatte schon genau die Zeilen, die die Aktualisierung schreiben\n"
                             "würde: Keine Datei wurde geschrieben, und kqz.dat.old blieb, wie sie war.");
    Message(FilesMissingMessage,
            "kqz.dat oder kqz.upd fehlt in dem Ordner, aus dem ravarirada.exe gestartet\n"
            "wurde, oder lässt sich nicht lesen, auch nicht nach etwa zehn Sekunden\n"
            "Warten auf ein anderes Programm, das sie offen hält. Legen Sie beide\n"
            "Dateien und ravarirada.exe in denselben Ordner (und schließen Sie das\n"
            "andere Programm) und starten Sie es dort noch einmal. Es wurde nichts\n"
            "geändert.");
    // The exception is built but not thrown. ExceptionReportText turns it into the text that is
    // reported for such a failure, so the wording is quoted from its source and no copy has to be
    // kept in step here.
    Message(ExceptionReportText(EFCreateError("kqz.dat.old")),
            "kqz.dat.old lässt sich nicht anlegen oder ersetzen: Die Datei oder der\n"
            "Ordner ist schreibgeschützt, oder ein anderes Programm hält sie länger als\n"
            "etwa zehn Sekunden offen. Heben Sie den Schreibschutz auf oder schließen\n"
            "Sie das andere Programm und starten Sie noch einmal. kqz.dat ist\n"
            "unverändert.");
    // "Wie eben" points at the entry for kqz.dat.old, so that entry has to stay directly before
    // this one.
    Message(ExceptionReportText(EFCreateError("kqz.dat")),
            "Wie eben, nur für kqz.dat: kqz.dat ist noch die alte, kqz.dat.old enthält\n"
            "schon ihre Zeilen. Beheben Sie die Ursache und starten Sie noch einmal.");
    Message(ExceptionReportText(EFChangedError("kqz.dat")),
            "Ein anderes Programm (etwa das, dessen Einstellungen in kqz.dat stehen,\n"
            "ein Editor oder ein Sync-Programm) hat kqz.dat gespeichert, während\n"
            "ravarirada lief, auch noch bei den zwei neuen Anläufen. kqz.dat bleibt, wie\n"
            "das andere Programm sie gespeichert hat; kqz.dat.old enthält die zuletzt\n"
            "gelesenen Zeilen. Schließen Sie das andere Programm und starten Sie noch\n"
            "einmal.");
}

// Files that are not as they must be, and too little memory.
void FaultMessages() {
    Message(ExceptionReportText(EWriteError()),
            "Eine Datei ließ sich nicht zu Ende schreiben, meist weil der Datenträger\n"
            "voll ist. Schaffen Sie Platz und starten Sie noch einmal. Die Dateien\n"
            "sind entweder ganz die alten oder ganz die neuen.");
    Message(ExceptionReportText(EStringListError(2)),
            "Eine Zeile in kqz.upd hat nur ein Komma; jede braucht die Form\n"
            "Schlüssel,Wert,Beschreibung. Lassen Sie sich eine richtige kqz.upd geben.\n"
            "Es wurde nichts geändert.");
    Message(ExceptionReportText(ENoEntriesError("kqz.upd")),
            "kqz.upd ist leer oder enthält nur Leerzeilen. Sie würde alle Einträge aus\n"
            "kqz.dat löschen, darum wurde nichts geändert. Lassen Sie sich eine\n"
            "richtige kqz.upd geben.");
    // Both files share the first two sentences and differ in the way out: a backup for kqz.dat, a
    // new list for kqz.upd. The name is compared through std::string because comparing two char
    // pointers would compare addresses. The shared part ends in a space, not a break, so the
    // ending continues on its line.
    for (const char* name : {"kqz.dat", "kqz.upd"})
        Message(ExceptionReportText(ENulCharError(name)),
                std::string("Die Datei ist beschädigt oder keine Textdatei; ravarirada ändert sie\n"
                            "nicht, damit nichts verloren geht. ") +
                    (name == std::string("kqz.dat")
                         ? "Holen Sie kqz.dat aus einer Sicherung\n"
                           "zurück (etwa kqz.dat.old) und starten Sie noch einmal."
                         : "Lassen Sie sich eine richtige kqz.upd\n"
                           "geben."));
    Message(ExceptionReportText(EOutOfMemory()),
            "Schließen Sie andere Programme und starten Sie noch einmal. Es ist nichts\n"
            "verloren.");
}

// Text broken into lines of at most 76 bytes at spaces, the first after
// `lead`, the others indented below it.
std::string Wrapped(const std::string& lead, const std::string& s) {
    // The limit counts bytes, so a line with umlauts, two bytes each, ends some columns before the
    // 76th.
    constexpr std::size_t kWidth = 76;
    // The arrow in "  → " is three bytes but one column, which makes that lead 6 bytes and 4
    // columns; 4 spaces therefore line up with the text behind it. A lead other than two spaces
    // gets 4 as well, so a new one of another width needs its own case.
    const std::string indent(lead == "  " ? 2 : 4, ' ');
    std::string out = lead;
    std::size_t width = lead.size();
    // `from` is where the next word starts. After the last word it is s.size() + 1, which ends the
    // loop; an empty `s` gives back the lead alone.
    for (std::size_t from = 0; from < s.size();) {
        std::size_t end = s.find(' ', from);
        if (end == std::string::npos) end = s.size();
        const std::string word = s.substr(from, end - from);
        // The 1 is the space before the word: at width 70 a word of 5 bytes fills the line to
        // exactly 76 and stays, one of 6 would make 77 and moves down. The first word stays beside
        // the lead whatever its length, and a word longer than a line is kept whole.
        if (from > 0 && width + 1 + word.size() > kWidth) {
            out += "\n" + indent;
            width = indent.size();
        } else if (from > 0) {
            out += ' ';
            ++width;
        }
        out += word;
        width += word.size();
        from = end + 1;
    }
    return out;
}

// The lines below a message: which file, what was wrong, what to do.
void Details() {
    Put("Unter jeder Meldung sagen ein oder zwei Zeilen, welche Datei betroffen ist\n"
        "(bei der Meldung zu kqz.dat und kqz.upd: welche der beiden, und in welchem\n"
        "Ordner gesucht wurde), was nicht stimmte und was Sie tun können. Hat\n"
        "Windows einen Fehler gemeldet, steht seine Nummer dabei, etwa\n"
        "„(Systemfehler 5)“; nennen Sie sie, wenn Sie Hilfe suchen. Für andere\n"
        "Ursachen als die folgenden steht der Text von Windows da. Nach einer\n"
        "Aktualisierung steht dort, wie viele Einträge ihren Wert behalten haben,\n"
        "wie viele neu sind und wie viele alte entfallen sind (sie stehen noch in\n"
        "kqz.dat.old), oder dass kqz.dat schon auf dem neuesten Stand war und nichts\n"
        "geschrieben wurde.");
    Put();
    // The manual page reads the same table, so an entry added to it appears in both documents. Put
    // turns the breaks that Wrapped made into CR LF and ends the last line.
    for (std::size_t i = 0; i < kDetailHelpCount; ++i) {
        Put(Wrapped("  ", kDetailHelp[i].says));
        Put(Wrapped("  → ", kDetailHelp[i].todo));
        Put();
    }
}

// Promises has no heading of its own: its opening "danach" carries on from the steps in Intro, so
// it has to come straight after it. Details speaks of the lines under every message and closes the
// list.
void Compose(const std::string& version) {
    Intro(version);
    Promises();
    Questions();
    Put("Die Meldungen");
    // Thirteen dashes for thirteen characters, to be recounted if the title changes.
    Put("-------------");
    FileMessages();
    FaultMessages();
    Details();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: liesmich OUTPUT VERSION\n");
        return 2;
    }
    // Set directly, because Put would end it with a line break; the mark has to be the first three
    // bytes of the file, right before the title.
    text = "\xEF\xBB\xBF";
    Compose(argv[2]);
    // The file is written after the whole text is ready, and the result of WriteOutput becomes the
    // exit status.
    return WriteOutput(argv[1], text);
}
