#include "app/Messages.h"

const char* const UpdatedMessage = "Die Datei kqz.dat wurde aktualisiert.";
const char* const FilesMissingMessage =
    "Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
    "Verzeichnis wie der kqeupdater befinden!";

namespace {
std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string RunSummary(const RunCounts& c) {
    if (c.unchanged) return "kqz.dat war schon auf dem neuesten Stand; es wurde nichts geschrieben.";
    std::string line = Count(c.kept, "Eintrag behält seinen Wert", "Einträge behalten ihren Wert") + ", " +
                       Count(c.added, "ist neu", "sind neu") + ", " +
                       Count(c.dropped, "alter Eintrag entfällt", "alte Einträge entfallen");
    if (c.dropped > 0) line += c.dropped == 1 ? " (er steht noch in kqz.dat.old)" : " (sie stehen noch in kqz.dat.old)";
    return line + ".";
}
