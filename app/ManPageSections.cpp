// The manual page's sections that quote none of the program's texts: the
// environment, examples, where to read on (app/ManPage.cpp writes the rest).
#include "app/ManPage.h"

#include "kqe_version.h"

// Adds the closing sections of the manual page, each function starting with its .SH heading and
// appending its lines through Put to the page that app/ManPage.cpp holds. They keep no state, so
// main there decides where each one stands, after Head has set the title. Their text is fixed
// except for the release year, and its roff markup is written by hand: nothing here is escaped, so
// a new line must not begin with a dot or a quote unless it is a request.
void Environment() {
    Put(".SH UMGEBUNG");
    Put("Die Locale kommt aus der Umgebung, wie die C-Bibliothek sie nimmt: \\fBLC_ALL\\fP, "
        "sonst \\fBLC_CTYPE\\fP, sonst \\fBLANG\\fP. Ein Aliasname, den \\fBlocale \\-a\\fP "
        "zeigt (etwa \\fBgerman\\fP, \\fBdeutsch\\fP, \\fBturkish\\fP), steht für den Namen, "
        "den ihm die Datei \\fIlocale.alias\\fP des Systems gibt.");
    Put(".TP");
    // .BR sets its arguments in turn bold and roman and joins them without spaces. The quotes make
    // ", " one argument with its space, which gives three bold names with plain commas between
    // them.
    Put(".BR LC_ALL \", \" LC_CTYPE \", \" LANG");
    Put("Der Zeichensatz, in dem der Text der Dateien und die Meldungen auf der "
        "Standardfehlerausgabe stehen (bei C oder POSIX ist der Text ASCII, die Meldungen "
        "sind UTF-8), und die Regeln für Groß- und Kleinschreibung: Türkisch und "
        "Aserbaidschanisch paaren I mit ı und İ mit i, alle anderen Sprachen I mit i. "
        "Schlüssel sind gleich, wenn sie bis auf Groß- und Kleinschreibung derselbe Text sind: "
        "Akzente, Breite, hoch- und tiefgestellte Zeichen, Satzzeichen und Leerzeichen zählen; "
        "ein Buchstabe mit Akzent ist derselbe, ob als ein Zeichen oder als zwei geschrieben. "
        "Bytes, die im Zeichensatz kein Text sind, passen nur zu genau denselben Bytes. "
        "\\fBLC_COLLATE\\fP und \\fBLC_MESSAGES\\fP spielen keine Rolle; die Meldungen sind "
        "immer deutsch.");
    Put(".TP");
    Put(".BR DISPLAY \", \" WAYLAND_DISPLAY \", \" GDK_BACKEND");
    Put("Ist eine davon gesetzt, sucht ravarirada eine grafische Anzeige und zeigt die Meldung "
        "in einem Fenster (mit dem Paket \\fBravarirada\\-gtk\\fP). Sonst, oder wenn sich keine "
        "Anzeige öffnen lässt, kommt die Meldung auf die Standardfehlerausgabe. "
        "\\fBGDK_BACKEND\\fP wählt wie bei jedem GTK-Programm, welche Art Anzeige GTK öffnet. "
        "Geht die Anzeige verloren, während das Fenster mit der Meldung offen ist (der X-Server "
        "endet), endet ravarirada wie nach OK, mit dem Exit-Status der Meldung; die Dateien "
        "waren da schon fertig.");
    Put(".TP");
    Put(".B XDG_RUNTIME_DIR");
    // "Keine der drei oben" counts the variables in the tag before this one; adding one there, or
    // moving this entry, makes the sentence wrong.
    Put("Ist keine der drei oben gesetzt, gilt eine Wayland-Anzeige als vorhanden, wenn es in diesem "
        "Ordner die Datei \\fIwayland\\-0\\fP gibt.");
}

// How it is used: an update, the outcome in a script, what changed, the way back.
void Examples() {
    Put(".SH BEISPIELE");
    Put("Die neue Einstellungsliste neben kqz.dat legen und aktualisieren:");
    Put(".PP");
    Put(".RS 4");
    // Commands stand between .nf and .fi so that each keeps its own line, and .RS and .RE have to
    // pair up or the text after them stays indented.
    Put(".nf");
    Put("cd ~/einstellungen");
    Put("cp ~/Downloads/kqz.upd .");
    Put("ravarirada");
    Put(".fi");
    Put(".RE");
    Put(".PP");
    Put("In einem Skript, das am Exit-Status erkennt, ob kqz.dat auf dem neuen Stand ist:");
    Put(".PP");
    Put(".RS 4");
    Put(".nf");
    Put("ravarirada || echo \"kqz.dat wurde nicht aktualisiert\" >&2");
    Put(".fi");
    Put(".RE");
    Put(".PP");
    Put("Zeigen, was sich geändert hat:");
    Put(".PP");
    Put(".RS 4");
    Put(".nf");
    // The old file comes first, so diff marks the former lines with < and the new ones with >.
    Put("diff kqz.dat.old kqz.dat");
    Put(".fi");
    Put(".RE");
    Put(".PP");
    Put("Zurück zu den alten Zeilen: kqz.dat.old ersetzt kqz.dat. Tun Sie das vor dem nächsten "
        "Lauf, der kqz.dat ändert; er ersetzt kqz.dat.old.");
    Put(".PP");
    Put(".RS 4");
    Put(".nf");
    Put("mv kqz.dat.old kqz.dat");
    Put(".fi");
    Put(".RE");
}

void SeeAlso() {
    Put(".SH SIEHE AUCH");
    // The name is bold and "(1)," roman, set against it without a space. The last entry has no
    // comma, so a new one at the end needs it added to the line before.
    Put(".BR diff (1),");
    Put(".BR locale (1),");
    Put(".BR locale (7)");
}

void Copyright() {
    Put(".SH COPYRIGHT");
    // The year is joined to its neighbours as a string literal at compile time, so
    // KQE_RELEASE_YEAR has to be defined with quotes, not as a number.
    Put("Copyright (C) " KQE_RELEASE_YEAR " kqeupdater team. Lizenz MIT: Sie dürfen das Programm "
        "verwenden, verändern und weitergeben, wenn der Copyright-Vermerk und der Lizenztext "
        "(/usr/share/doc/ravarirada/copyright) dabei bleiben. Es gibt KEINE GARANTIE, soweit "
        "gesetzlich zulässig.");
}
