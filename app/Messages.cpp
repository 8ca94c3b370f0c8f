#include "app/Messages.h"

const char* const UpdatedMessage = "Die Datei kqz.dat wurde aktualisiert.";
const char* const FilesMissingMessage =
    "Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
    "Verzeichnis wie der kqeupdater befinden!";
