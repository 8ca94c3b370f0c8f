// Writes ravarirada.1, the German manual page of the Linux program, with the
// program's own texts: its messages, options and exit statuses. Built and
// run at build time (CMakeLists.txt).
//
//   manpage OUTPUT
//
// UTF-8: man-db hands it to groff through preconv.
#include <cstdio>
#include <string>

#include "app/ManPage.h"
#include "app/Messages.h"
#include "app/Usage.h"
#include "app/WriteOutput.h"
#include "framework/core/Errors.h"
#include "framework/core/Process.h"
#include "kqe_version.h"

namespace {

// Collects the roff source of the manual page in this string and passes it to WriteOutput once it
// is complete. main calls one function per section, and the order of those calls is the order on
// the page; the sections kept in app/ManPageSections.cpp reach the string through Put. Two kinds
// of text meet here: prose written with its roff markup in place, which goes to Put as it is, and
// plain text from the program, which has to pass through Literal or Option first. Message combines
// both, a quoted text and the advice below it.
std::string page;

}  // namespace

// Outside the unnamed namespace, because the other sections' file links to it, while the string
// itself stays private to this one. The '\n' added here is what lets the next call begin with a
// request: roff takes a dot as one at the start of a line.
void Put(const std::string& s) {
    page += s;
    page += '\n';
}

namespace {

// Text that roff shows as it stands: backslashes escaped, and no line
// starting with a request's dot or quote.
std::string Literal(const std::string& s) {
    std::string out;
    bool lineStart = true;
    for (char c : s) {
        // \& prints nothing and has no width, but it keeps the dot or quote from being the first
        // character. Without it roff would take the line for a request and the text would be
        // missing from the page.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // \e prints a backslash: ".a\b" becomes "\&.a\eb".
        out += c == '\\' ? std::string("\\e") : std::string(1, c);
        // Taken from the character read, not from what was written, so the test applies again
        // after each '\n' in the text and a dot in the middle of a line stays as it is.
        lineStart = c == '\n';
    }
    return out;
}

// An option name, or text of them: its dashes are minus signs, which man
// shows as ASCII.
std::string Option(const std::string& name) {
    std::string out;
    // "--dry-run" becomes "\-\-dry\-run". Backslashes pass unchanged, so a text that needs both
    // treatments goes through Literal first.
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The number comes from the function that also gives the dry run its exit status, so the page
// can't state another one.
std::string Status(bool updated) { return std::to_string(OutcomeExitStatus(updated)); }

// A message as the program shows it, in bold, line for line, and below it
// what to do about it.
void Message(const std::string& shown, bool updated, const std::string& advice) {
    Put(".PP");
    // No filling from here to .fi: the message keeps its own line breaks instead of being run
    // together into a paragraph.
    Put(".nf");
    // For "A\nB" the first pass finds the break at 1, prints "A" and goes on at 2; the second
    // finds none, prints "B" and leaves. The test stands after the Put so that the last line, or a
    // text of one line, is printed too.
    for (std::size_t from = 0;;) {
        const std::size_t end = shown.find('\n', from);
        // Without a further break `end` is npos and the length is far too large, which substr cuts
        // to the rest of the text. Bold is switched on and off on each line, so it doesn't run on
        // into the advice.
        Put("\\fB" + Literal(shown.substr(from, end - from)) + "\\fP");
        if (end == std::string::npos) break;
        from = end + 1;
    }
    // Filling has to be on again before the advice, which is one long source line.
    Put(".fi");
    Put(".RS 4");
    // The advice carries its own markup, such as \fBulimit \-f\fP, and so skips Literal; it must
    // not start with a dot or a quote. The status sentence is added here, so the callers' texts
    // leave it out.
    Put(advice + " Exit-Status " + Status(updated) + ".");
    Put(".RE");
}

void Head() {
    // A roff comment, but preconv looks for this coding mark in the first two lines of its input.
    // Head therefore has to be the first section written, with this line at its top.
    Put(".\\\" -*- coding: UTF-8 -*-");
    Put(".\\\" Written at build time by app/ManPage.cpp; edit that, not this.");
    // The release's date, so that every build of it writes the same page.
    Put(std::string(".TH RAVARIRADA 1 ") + KQE_RELEASE_DATE + " \"ravarirada " + ProgramVersion +
        "\" \"Benutzerbefehle\"");
    Put(".nh");    // groff hyphenates by English rules
    Put(".ad l");  // ragged right: no wide gaps between words
    Put(".SH NAME");
    // The form "name \- description" is what the index behind apropos and whatis is built from, so
    // it has to stay on one line.
    Put("ravarirada \\- kqz.dat auf den Stand von kqz.upd bringen");
    Put(".SH ÜBERSICHT");
    Put(".B ravarirada");
    // Without the break the next synopsis line would be filled onto this one.
    Put(".br");
    // The list under OPTIONEN is made from the same table, so a new option appears in both places.
    for (const OptionText& option : ProgramOptions) {
        Put(".B ravarirada " + Option(option.name));
        Put(".br");
    }
}

void Description() {
    Put(".SH BESCHREIBUNG");
    Put(".B ravarirada");
    // The pieces join into one source line, each but the last ending in a space so that words
    // don't run together; the reader's terminal decides where lines break. The text names the
    // section UMGEBUNG, whose heading is written in app/ManPageSections.cpp, so renaming it means
    // changing both.
    Put("bringt die Einstellungsdatei \\fIkqz.dat\\fP im aktuellen Ordner auf den Stand der "
        "Einstellungsliste \\fIkqz.upd\\fP im selben Ordner. Danach enthält kqz.dat genau die "
        "Einträge von kqz.upd, in deren Reihenfolge und mit deren Beschreibungen; wo kqz.dat "
        "einen Eintrag mit demselben Schlüssel schon hatte, bleibt dessen Wert erhalten. "
        "Schlüssel werden ohne Rücksicht auf Groß- und Kleinschreibung verglichen, nach den "
        "Regeln der Sprache des Benutzers (siehe \\fBUMGEBUNG\\fP).");
    Put(".PP");
    Put("Die Dateien bestehen aus Textzeilen der Form \\fISchlüssel\\fP,\\fIWert\\fP,\\fIBeschreibung\\fP. "
        "Eine Zeile \\fB\\-\\-\\-\\fP in kqz.upd trennt Abschnitte und bleibt als solche erhalten. Eine "
        "UTF-8-Byte-Order-Mark (BOM), die ein Editor vor die erste Zeile gesetzt hat, gehört nicht zum "
        "ersten Schlüssel. Ein Wert endet am ersten Komma nach dem Schlüssel: Was in einer Zeile "
        "von kqz.dat danach steht, kommt nicht in die neue kqz.dat (die Beschreibung kommt aus "
        "kqz.upd); kqz.dat.old behält die ganze Zeile. Ist ein Wert leer, stehen zwei Kommas "
        "hintereinander (\\fISchlüssel\\fP,,\\fIBeschreibung\\fP): So bleibt er beim Lesen leer. "
        "Gelesen wird jedes Zeilenende (CR LF, LF "
        "oder CR); geschrieben werden die Zeilen immer mit CR LF.");
    Put(".PP");
    Put("Bevor kqz.dat neu geschrieben wird, kommen ihre alten Zeilen nach \\fIkqz.dat.old\\fP. "
        "Keine Datei wird halb geschrieben: Jede wird erst in eine temporäre Datei daneben "
        "geschrieben, auf den Datenträger gebracht und dann an ihren Platz gesetzt. Nach jedem "
        "Fehler, Abbruch oder Stromausfall sind kqz.dat und kqz.dat.old jeweils ganz die alten "
        "oder ganz die neuen. Hätte kqz.dat danach dieselben Bytes wie vorher, wird keine der "
        "beiden Dateien geschrieben.");
    Put(".PP");
    Put("Arbeitet gerade ein anderer Lauf von ravarirada im selben Ordner, wartet ravarirada bis "
        "zu etwa zehn Sekunden, bis dieser fertig ist, und aktualisiert dann mit dessen Ergebnis. "
        "Dauert er länger, macht ravarirada trotzdem weiter; was der andere Lauf dann noch "
        "sperrt, wird gemeldet wie unten beschrieben. Ein Dateisystem ohne Rechte und Eigentümer (etwa FAT "
        "über FUSE) ist kein Hindernis: Die neuen Dateien zeigen dann, was dort jede Datei "
        "zeigt, sofern das niemanden hereinlässt, den die Rechte von kqz.dat aussperren.");
    Put(".PP");
    Put("Eine Meldung sagt, wie es ausgegangen ist: in einem Fenster, das mit OK, der "
        "Eingabetaste oder Esc bestätigt wird, oder ohne grafische Anzeige auf der "
        "Standardfehlerausgabe. Sonst fragt das Programm nichts; es endet mit der Meldung.");
}

void Options() {
    Put(".SH OPTIONEN");
    Put("Ohne Argumente und mit \\-\\-no\\-window aktualisiert ravarirada. Die übrigen Optionen "
        "schreiben keine Datei; nur \\-\\-dry\\-run liest kqz.dat und kqz.upd:");
    for (const OptionText& option : ProgramOptions) {
        // .TP takes the next line as the tag and the one after as the indented text, so each
        // option needs exactly this sequence.
        Put(".TP 12");
        // An option may have no short name, shown by a null pointer, and is then listed by its
        // long name alone. One with -h and --help would give ".B \-h, \-\-help".
        Put(".B " + (option.shortName ? Option(option.shortName) + ", " : std::string()) + Option(option.name));
        // The full stop is added here, so the table's text goes without one.
        Put(std::string(option.does) + ".");
    }
    Put(".PP");
    Put("Der Probelauf (\\-\\-dry\\-run) liest, prüft und vergleicht wie eine Aktualisierung, "
        "schreibt aber nichts. Auf der Standardausgabe stehen dann die Zahlen der Einträge, die "
        "ihren Wert behielten, die neu wären und die entfielen, und darunter die Schlüssel der "
        "entfallenden Einträge, einer je Zeile. Ginge die Aktualisierung schief, steht ihre Meldung "
        "auf der Standardfehlerausgabe, und der Exit-Status ist derselbe wie bei ihr; das gilt auch für "
        "eine schreibgeschützte kqz.dat oder kqz.dat.old, fehlende Rechte im Ordner, zu wenig freien "
        "Platz für die neuen Dateien und eine Größengrenze, die sie nicht erlaubt. Was sich nicht "
        "prüfen ließ, nennt eine Zeile „Nicht geprüft: …“.");
    Put(".PP");
    Put("Jedes andere Argument, auch ein zweites, ist ein falscher Aufruf: Eine Zeile auf der "
        "Standardfehlerausgabe nennt es, etwa");
    Put(".PP");
    Put(".RS");
    Put(".nf");
    // The line is produced by the program's own function with a sample argument, so the page shows
    // what a wrong call really prints.
    std::string example = UsageErrorText("-x");
    example.pop_back();  // the line break
    // Literal has to run first. The other way round it would escape the backslashes that Option
    // puts in, and the page would show "\-x" instead of "-x".
    Put(Option(Literal(example)));
    Put(".fi");
    Put(".RE");
    Put(".PP");
    Put("und das Programm endet mit Exit-Status " + std::to_string(kUsageErrorStatus) + ".");
}

void Files() {
    Put(".SH DATEIEN");
    Put("Alle im aktuellen Ordner, nicht im Ordner des Programms:");
    // Each file is a tag in italics with its text indented below; the .PP further down ends the
    // list, so the note on temporary files starts at the margin again.
    Put(".TP");
    Put(".I kqz.dat");
    Put("Ihre Einstellungen; wird gelesen und neu geschrieben.");
    Put(".TP");
    Put(".I kqz.upd");
    Put("Die neue Einstellungsliste; wird nur gelesen.");
    Put(".TP");
    Put(".I kqz.dat.old");
    Put("Die alten Zeilen von kqz.dat, so wie sie waren; wird vor kqz.dat angelegt oder "
        "ersetzt. Eine ältere kqz.dat.old geht dabei verloren.");
    Put(".PP");
    Put("Eine Datei \\fIName\\fP\\fB.kqe\\-tmp\\fP ist die temporäre Datei eines Laufs, der "
        "abgebrochen wurde; der nächste Lauf räumt sie weg.");
}

// Writes that fail, files that are not as they must be, another program's
// change, too little memory.
void FaultMessages() {
    Message(ExceptionReportText(EWriteError()), false,
            "Eine Datei ließ sich nicht zu Ende schreiben, meist weil das Dateisystem voll ist "
            "(\\fBdf .\\fP zeigt es) oder die Grenze für die Dateigröße erreicht ist "
            "(\\fBulimit \\-f\\fP). Schaffen Sie Platz oder heben Sie die Grenze an und starten "
            "Sie noch einmal. Die Dateien sind entweder ganz die alten oder ganz die neuen.");
    Message(ExceptionReportText(EStringListError(2)), false,
            "Eine Zeile in kqz.upd hat nur ein Komma; jede braucht die Form "
            "Schlüssel,Wert,Beschreibung. Lassen Sie sich eine richtige kqz.upd geben. Es wurde "
            "nichts geändert.");
    Message(ExceptionReportText(EFChangedError("kqz.dat")), false,
            "Ein anderes Programm hat kqz.dat gespeichert, während ravarirada lief, und "
            "ravarirada hat es dreimal neu versucht. Seine Änderung ist in kqz.dat erhalten, "
            "kqz.dat.old enthält die zuletzt gelesenen Zeilen. Schließen Sie das andere Programm "
            "und starten Sie noch einmal.");
    Message(ExceptionReportText(ENoEntriesError("kqz.upd")), false,
            "kqz.upd ist leer oder enthält nur Leerzeilen. Sie würde alle Einträge aus kqz.dat "
            "löschen, darum wurde nichts geändert. Lassen Sie sich eine richtige kqz.upd geben.");
    Message(ExceptionReportText(ENulCharError("kqz.dat")), false,
            "Die Datei ist beschädigt oder keine Textdatei; ravarirada ändert sie nicht, damit "
            "nichts verloren geht. Holen Sie kqz.dat aus einer Sicherung zurück (etwa "
            "kqz.dat.old) und starten Sie noch einmal.");
    // "Wie eben" refers to the entry for kqz.dat before it, so the two have to stay in this order.
    Message(ExceptionReportText(ENulCharError("kqz.upd")), false,
            "Wie eben, nur für kqz.upd: Lassen Sie sich eine richtige kqz.upd geben. Es wurde "
            "nichts geändert.");
    Message(ExceptionReportText(EOutOfMemory()), false,
            "Schließen Sie andere Programme oder heben Sie eine Speichergrenze (\\fBulimit \\-v\\fP) "
            "an und starten Sie noch einmal. Es ist nichts verloren.");
}

// The lines below a message: which file, what was wrong, what to do.
void Details() {
    Put(".PP");
    Put("Unter jeder Meldung sagen nach einer Leerzeile ein oder zwei Zeilen, welche Datei "
        "betroffen ist (bei der Meldung zu kqz.dat und kqz.upd: welche der beiden, und in "
        "welchem Ordner gesucht wurde), was nicht stimmte und was zu tun ist. Hat ein "
        "Systemaufruf versagt, steht seine Nummer dabei, etwa (Systemfehler 13): der Wert von "
        "\\fIerrno\\fP. Bei anderen Ursachen als den folgenden steht dort der Text des Systems "
        "in der Sprache der Locale. Unter der Meldung nach einer Aktualisierung steht, wie "
        "viele Einträge ihren Wert behalten haben, wie viele neu sind und wie viele alte "
        "entfallen sind (sie stehen noch in kqz.dat.old), oder dass kqz.dat schon auf dem "
        "neuesten Stand war und nichts geschrieben wurde.");
    // The table also feeds the read-me and holds plain text, so both parts go through Literal
    // here. `says` becomes the tag and has to be a single line: anything after a break in it would
    // land in the indented text.
    for (std::size_t i = 0; i < kDetailHelpCount; ++i) {
        Put(".TP");
        Put(Literal(kDetailHelp[i].says));
        Put(Literal(kDetailHelp[i].todo));
    }
}

void Messages() {
    Put(".SH DIAGNOSE");
    Put("Die Meldungen und was zu tun ist:");
    // The flag selects the exit status printed below the advice. It is true for the two outcomes
    // that leave kqz.dat up to date, this one and UpToDateMessage, and false for the failures.
    Message(UpdatedMessage, true,
            "Fertig: kqz.dat ist auf dem neuen Stand, die alten Zeilen stehen in kqz.dat.old.");
    Message(UpToDateMessage, true,
            "kqz.dat hatte schon genau die Zeilen, die die Aktualisierung schreiben würde: Keine Datei "
            "wurde geschrieben, und kqz.dat.old blieb, wie sie war.");
    Message(FilesMissingMessage, false,
            "kqz.dat oder kqz.upd fehlt im aktuellen Ordner, ist keine gewöhnliche Datei oder "
            "lässt sich nicht lesen (keine Leserechte; ein anderes Programm sperrt sie mit "
            "\\fBflock\\fP; ein anderer Lauf im selben Ordner schreibt sie noch, nachdem "
            "ravarirada etwa zehn Sekunden auf ihn gewartet hat; zu wenig Speicher). Gemeint ist der Ordner, in dem ravarirada gestartet wurde. "
            "Wechseln Sie in den Ordner mit beiden Dateien und starten Sie es dort noch einmal. "
            "Es wurde nichts geändert.");
    Message(ExceptionReportText(EFCreateError("kqz.dat.old")), false,
            "kqz.dat.old lässt sich nicht anlegen oder ersetzen: Die Datei hat kein Schreibrecht "
            "(das gilt auch für root), der Ordner lässt kein Schreiben zu, oder ein anderes "
            "Programm sperrt sie (\\fBflock\\fP), auch ein anderer Lauf im selben Ordner, der "
            "länger als die etwa zehn Sekunden brauchte, die ravarirada auf ihn wartet. Geben Sie "
            "Schreibrecht (\\fBchmod u+w kqz.dat.old\\fP) oder warten Sie das andere Programm ab "
            "und starten Sie noch einmal. kqz.dat ist unverändert.");
    // Continues the entry for kqz.dat.old above and has to follow it directly. The backup is
    // replaced before kqz.dat is, which is why it already holds the old lines when this failure is
    // reported.
    Message(ExceptionReportText(EFCreateError("kqz.dat")), false,
            "Wie eben, nur für kqz.dat: kqz.dat ist noch die alte, kqz.dat.old enthält schon ihre "
            "Zeilen. Beheben Sie die Ursache und starten Sie noch einmal.");
    // Details comes after this because it explains the lines under every message listed so far.
    FaultMessages();
    Details();
}

void ExitStatus() {
    Put(".SH EXIT-STATUS");
    Put(".TP");
    Put(".B " + Status(true));
    Put("kqz.dat wurde aktualisiert oder war schon auf dem Stand; oder \\fB\\-\\-help\\fP oder "
        "\\fB\\-\\-version\\fP hat die Antwort ausgegeben.");
    Put(".TP");
    // This entry covers each message under DIAGNOSE that Messages passes with false; its text
    // names that heading, so the two have to change together.
    Put(".B " + Status(false));
    Put("kqz.dat wurde nicht aktualisiert: jede andere Meldung unter \\fBDIAGNOSE\\fP. Auch wenn sich die Ausgabe von "
        "\\fB\\-\\-help\\fP oder \\fB\\-\\-version\\fP nicht schreiben ließ.");
    Put(".TP");
    // A status of its own, taken from the constant that the section on options quotes as well.
    Put(".B " + std::to_string(kUsageErrorStatus));
    Put("Ein falscher Aufruf; keine Datei wurde angefasst.");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: manpage OUTPUT\n");
        return 2;
    }
    // Head sets the title with .TH, which has to come before the first section heading.
    // Description refers to messages described "unten", so Messages has to stay behind it.
    Head();
    Description();
    Options();
    ExitStatus();
    Messages();
    Environment();
    Files();
    Examples();
    SeeAlso();
    Copyright();
    // Nothing is written until the page is complete; what WriteOutput returns is the exit status.
    return WriteOutput(argv[1], page);
}
