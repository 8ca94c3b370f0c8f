// Entry point: one update run in the current folder, outcome on stderr.
#include <cstdio>
#include <string>

#include "engine/Update.h"

namespace {
std::string ExceptionText(const Exception& e) {
    std::string text = e.Message();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}
}  // namespace

int main() {
    std::string text;
    try {
        RunUpdate();
        text = LoadFailed ? "Die Dateien kqz.dat und kqz.upd müssen sich im selben\n"
                            "Verzeichnis wie der kqeupdater befinden!"
                          : "Die Datei kqz.dat wurde aktualisiert.";
    } catch (const Exception& e) {
        text = ExceptionText(e);
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    return 0;
}
