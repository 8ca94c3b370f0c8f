/*
 * Builds the texts the command line answers with; nothing here prints or exits, the callers do
 * that. The option table serves twice: the help lists it row by row, and Program.cpp matches
 * arguments against the same names. An option added here therefore shows up in the help at once,
 * but still needs its own branch in Program.cpp.
 */
#include "app/Usage.h"

#include "framework/core/Process.h"
#include "framework/core/Text.h"
#include "kqe_version.h"

// The bound is repeated in Usage.h and must change with the rows. A row without a third text has a
// null shortName, which has to be tested before use.
const OptionText ProgramOptions[4] = {
    {"--dry-run", "zeigt, was sich ändern würde, und ändert nichts", "-n"},
    {"--no-window", "die Meldung ohne Fenster, auf der Standardfehlerausgabe"},
    {"--help", "zeigt eine kurze Hilfe und ändert nichts", "-h"},
    {"--version", "zeigt die Version und ändert nichts"},
};

const char* const ProgramVersion = KQE_VERSION_STRING;

std::string HelpText() {
    std::string text =
        "Aufruf: ravarirada [-n | --dry-run | --no-window | -h | --help | --version]\n"
        "\n"
        "Bringt die Einstellungsdatei kqz.dat im aktuellen Ordner auf den Stand der\n"
        "Einstellungsliste kqz.upd im selben Ordner: Danach enthält kqz.dat genau die\n"
        "Einträge von kqz.upd, in deren Reihenfolge und mit deren Beschreibungen; wo\n"
        "ein Eintrag schon da war, bleibt sein Wert erhalten. Eine Meldung sagt, wie\n"
        "es ausgegangen ist (ohne grafische Anzeige oder mit --no-window auf der\n"
        "Standardfehlerausgabe).\n"
        "\n"
        "Dateien im aktuellen Ordner:\n"
        "  kqz.dat      Ihre Einstellungen; wird neu geschrieben\n"
        "  kqz.upd      die neue Einstellungsliste; wird nur gelesen\n"
        "  kqz.dat.old  die alten Zeilen von kqz.dat; wird vorher angelegt oder ersetzt\n"
        "\n"
        "Optionen:\n";
    for (const OptionText& option : ProgramOptions) {
        // Four spaces stand in for "-n, ", so the long names line up.
        const std::string names = option.shortName ? std::string(option.shortName) + ", " + option.name
                                                   : std::string("    ") + option.name;
        // Pads, then cuts to 17 columns: "-n, --dry-run" has 13 and gets four spaces. Names of 17
        // or more would touch the description or lose their end.
        text += "  " + (names + "                 ").substr(0, 17) + option.does + "\n";
    }
    // Taken from the function and constant that ProgramMain's results come from, so the help
    // cannot drift from them.
    text += "\nExit-Status: " + std::to_string(OutcomeExitStatus(true)) +
            ", wenn kqz.dat aktualisiert wurde oder schon auf dem Stand war;\n" +
            std::to_string(OutcomeExitStatus(false)) + ", wenn nicht; " + std::to_string(kUsageErrorStatus) +
            " bei einem falschen Aufruf.\n\n"
            "Mehr dazu, auch was bei jeder Meldung zu tun ist: man ravarirada\n";
    return text;
}

// As GNU programs say it: name and version, the copyright of the release's
// year, the licence.
std::string VersionText() {
    return std::string("ravarirada ") + ProgramVersion +
           "\n"
           "Copyright (C) " KQE_RELEASE_YEAR " kqeupdater team\n"
           "Lizenz MIT: <https://opensource.org/licenses/MIT>\n"
           "Dies ist freie Software: Sie dürfen sie verändern und weitergeben.\n"
           "Es gibt KEINE GARANTIE, soweit gesetzlich zulässig.\n";
}

std::string UsageErrorText(const std::string& argument) {
    return "ravarirada: unerwartetes Argument „" + ShownText(argument) + "“ (Hilfe: ravarirada --help)\n";
}
