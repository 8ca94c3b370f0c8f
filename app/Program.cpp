#include "app/Program.h"

#include "app/DryRun.h"
#include "app/Unit1.h"
#include "app/Usage.h"
#include "engine/Update.h"
#include "framework/core/Process.h"
#include "framework/core/SystemError.h"
#include "framework/core/Text.h"
#include "framework/files/Waiting.h"
#include "framework/forms/Console.h"
#include "framework/forms/Forms.h"

namespace {

// Which option an argument is, by either of its names; null for none.
const OptionText* OptionNamed(const std::string& argument) {
    for (const OptionText& option : ProgramOptions)
        if (argument == option.name || (option.shortName && argument == option.shortName)) return &option;
    return nullptr;
}

int Answer(const std::vector<std::string>& arguments) {
    const OptionText* option = arguments.size() == 1 ? OptionNamed(arguments[0]) : nullptr;
    if (option && option->name == std::string("--help")) return Answered(HelpText());
    if (option && option->name == std::string("--version")) return Answered(VersionText());
    if (option && option->name == std::string("--dry-run")) return DryRunMain();
    // The first argument the program does not take: one that is no option,
    // or the second of two options.
    WriteStdErr(UsageErrorText(arguments[OptionNamed(arguments[0]) ? 1 : 0]));
    return kUsageErrorStatus;
}

// A wait past a second on a file another program holds is said at once,
// naming the file: silence would look like a hang.
void SayLongWait(const std::string& fileName, bool anotherRun) {
    WriteStdErr(anotherRun ? "ravarirada: Im selben Ordner läuft schon ein anderer ravarirada; es wird bis zu "
                             "zehn Sekunden gewartet, bis er fertig ist.\n"
                           : "ravarirada: Die Datei " + ShownText(fileName, kNamesFrom) +
                                 " wird von einem anderen Programm benutzt; es wird bis zu zehn Sekunden "
                                 "gewartet, bis es sie freigibt.\n");
}

}  // namespace

int ProgramMain(const std::vector<std::string>& arguments) {
    SetLongWaitHook(SayLongWait);
    // Scripts on a desktop: the outcome on standard error, no box to wait on.
    if (arguments.size() == 1 && arguments[0] == "--no-window") gui::UseNoWindow();
    else if (!arguments.empty()) return Answer(arguments);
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
