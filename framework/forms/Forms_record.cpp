/*
 * Turns requests to the window system into events in one shared list, so a test can read back what
 * was asked for and in what order. Creating a window stores its close handler in the single
 * backend instance. RecordedCloseBox runs that handler, and destroying the window clears it.
 * ProcessMessages leaves no event and returns at once, even when told to wait.
 */
#include "framework/forms/Forms_record.h"

namespace gui {
namespace {

class RecordedWindow final : public FormWindow {
public:
    explicit RecordedWindow(std::function<void()>& onClose) : onClose_(onClose) {}
    ~RecordedWindow() override {
        // Clears the backend's own member through the reference, so a close box simulated after
        // the window is gone finds no handler and does nothing.
        onClose_ = nullptr;
        Recorded().push_back({RecordedEvent::Destroy, {}, {}, {}, Backend::Icon::None, {}});
    }

private:
    std::function<void()>& onClose_;
};

class RecordingBackend final : public Backend {
public:
    void Open() override { Recorded().push_back({RecordedEvent::Open, {}, {}, {}, Icon::None, {}}); }
    std::unique_ptr<FormWindow> CreateFormWindow(const WindowLayout& layout, std::function<void()> onClose) override {
        Recorded().push_back({RecordedEvent::Create, layout.caption, {}, {}, Icon::None, layout});
        // One slot serves the whole backend: creating another window replaces the handler of the
        // one before.
        onClose_ = std::move(onClose);
        return std::make_unique<RecordedWindow>(onClose_);
    }
    void ShowFormWindow(FormWindow&) override { Recorded().push_back({RecordedEvent::Show, {}, {}, {}, Icon::None, {}}); }
    void ProcessMessages(bool) override {}
    void MessageBox(const std::string& caption, const std::string& text, const std::string& detail,
                    Icon icon) override {
        Recorded().push_back({RecordedEvent::Message, caption, text, detail, icon, {}});
    }
    void ShowWaiting(bool waiting) override {
        Recorded().push_back({waiting ? RecordedEvent::WaitBegins : RecordedEvent::WaitEnds, {}, {}, {}, Icon::None, {}});
    }
    void CloseBox() {
        if (onClose_) onClose_();
    }

private:
    std::function<void()> onClose_;
};

RecordingBackend& Instance() {
    // Never destroyed: the static application's forms call in on exit.
    static RecordingBackend* const backend = new RecordingBackend;
    return *backend;
}

}  // namespace

std::vector<RecordedEvent>& Recorded() {
    static std::vector<RecordedEvent> events;
    return events;
}

void RecordedCloseBox() { Instance().CloseBox(); }

Backend& ActiveBackend() { return Instance(); }

}  // namespace gui
