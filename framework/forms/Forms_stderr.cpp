// Standard-error backend: no display, so no windows; each box's text is
// written out instead.
#include "framework/forms/Console.h"
#include "framework/forms/Forms.h"
#include "framework/core/Text.h"

namespace gui {
namespace {

class StdErrBackendImpl final : public Backend {
public:
    // The user's charset is looked up now, while memory is plentiful: the
    // box that says memory ran out must not need any.
    void Open() override { (void)ToUserCharset(""); }
    std::unique_ptr<FormWindow> CreateFormWindow(const WindowLayout&, std::function<void()>) override {
        return nullptr;
    }
    void ShowFormWindow(FormWindow&) override {}
    void ProcessMessages(bool) override {}
    void MessageBox(const std::string&, const std::string& text, const std::string& detail, Icon) override {
        WriteStdErr(WithDetail(text, detail) + "\n");
    }
};

}  // namespace

namespace {
bool noWindow = false;
}  // namespace

void UseNoWindow() { noWindow = true; }
bool NoWindowAsked() { return noWindow; }

Backend& StdErrBackend() {
    // Never destroyed: the static application's forms call in on exit.
    static StdErrBackendImpl* const backend = new StdErrBackendImpl;
    return *backend;
}

}  // namespace gui
