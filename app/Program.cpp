#include "app/Program.h"

#include "app/DryRun.h"
#include "app/Unit1.h"
#include "app/Usage.h"
#include "engine/Update.h"
#include "framework/core/Process.h"
#include "framework/core/SystemError.h"
#include "framework/core/Text.h"
#include "framework/forms/Console.h"

namespace {

int Answer(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "--help")
        return Answered(HelpText());
    if (arguments.size() == 1 && arguments[0] == "--version")
        return Answered(VersionText());
    const auto isDryRun = [](const std::string& a) { return a == "--dry-run" || a == "-n"; };
    if (arguments.size() == 1 && isDryRun(arguments[0])) return DryRunMain();
    // The first argument the program does not take: one that is no option,
    // or the second of two options.
    const bool firstIsOption = arguments[0] == "--help" || arguments[0] == "--version" || isDryRun(arguments[0]);
    WriteStdErr(UsageErrorText(arguments[firstIsOption ? 1 : 0]));
    return kUsageErrorStatus;
}

}  // namespace

int ProgramMain(const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return Answer(arguments);
    bool updated = false;
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
        updated = !LoadFailed;
    } catch (const Exception& e) {
        Application->ShowException(e);
    }
    return OutcomeExitStatus(updated);
}

int Answered(const std::string& text) {
    const long code = WriteStdOut(text);
    if (code == 0) return OutcomeExitStatus(true);
    std::string why = "ravarirada: Die Standardausgabe kann nicht geschrieben werden";
    if (code > 0) {
        const std::string system = ShownText(SystemTextOf(code), TextFrom::Utf8);
        why += ": " + (system.empty() ? std::string("unbekannter Fehler") : system) + " (Systemfehler " +
               std::to_string(code) + ")";
    }
    WriteStdErr(why + ".\n");
    return OutcomeExitStatus(false);
}
