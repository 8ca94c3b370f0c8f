#include "app/DryRun.h"

#include <string>

#include "app/Messages.h"
#include "app/Program.h"
#include "app/Usage.h"
#include "engine/Update.h"
#include "framework/core/ErrorText.h"
#include "framework/core/Process.h"
#include "framework/core/Text.h"
#include "framework/forms/Console.h"
#include "framework/forms/Forms.h"

namespace {

// The counts and, one a line, the keys an update would drop. A key is
// shown as an argument is: no control character reaches the terminal.
std::string DryRunText(const RunCounts& counts) {
    std::string text = "Probelauf: Es wurde nichts geschrieben.\n";
    text += counts.unchanged ? "kqz.dat ist schon auf dem neuesten Stand.\n"
                             : "kqz.dat würde aktualisiert: " + CountsLine(counts) + "\n";
    // What it could not look at before writing: the update may still fail there.
    for (const std::string& what : counts.unchecked) text += "Nicht geprüft: " + what + ".\n";
    if (counts.droppedKeys.empty()) return text;
    text += "Schlüssel der entfallenden Einträge:\n";
    for (const std::string& key : counts.droppedKeys) text += ShownText(key) + "\n";
    return text;
}

// A failure as the run would show it, headline and detail.
void ReportFailure(const std::string& headline, const std::string& detail) {
    WriteStdErr(WithDetail(headline, detail) + "\n");
}

}  // namespace

int DryRunMain() {
    try {
        RunUpdate(RunMode::DryRun);
        if (LoadFailed) {
            ReportFailure(FilesMissingMessage, DetailOf(LoadError, WorkingFolder()));
            return OutcomeExitStatus(false);
        }
        return Answered(DryRunText(LastRun));
    } catch (const Exception& e) {
        ReportFailure(ExceptionReportText(e), DetailOf(e.Cause()));
    }
    return OutcomeExitStatus(false);
}
