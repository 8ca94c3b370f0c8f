/*
 * Stands in for a real window system: calls show nothing on screen but are appended, in call
 * order, to the one list Recorded() returns. CreateFormWindow stores the form's close callback,
 * which RecordedCloseBox() later runs as a click on the close box would.
 */
#include "framework/Forms_record.h"

namespace gui {
namespace {

class RecordingBackend final : public Backend {
public:
    bool Open() override {
        Recorded().push_back({RecordedEvent::Open, {}, {}, Icon::None, {}});
        return true;
    }
    void* CreateFormWindow(const WindowLayout& layout, std::function<void()> onClose) override {
        Recorded().push_back({RecordedEvent::Create, layout.caption, {}, Icon::None, layout});
        onClose_ = std::move(onClose);
        // The backend itself is the non-null handle. Show and Destroy ignore theirs, so a second
        // Create simply replaces the first form's callback.
        return this;
    }
    void ShowFormWindow(void*) override { Recorded().push_back({RecordedEvent::Show, {}, {}, Icon::None, {}}); }
    void DestroyFormWindow(void*) override {
        // From here on CloseBox does nothing, until another Create.
        onClose_ = nullptr;
        Recorded().push_back({RecordedEvent::Destroy, {}, {}, Icon::None, {}});
    }
    // Leaves no event and returns at once.
    void ProcessMessages(bool) override {}
    void MessageBox(const std::string& caption, const std::string& text, Icon icon) override {
        Recorded().push_back({RecordedEvent::Message, caption, text, icon, {}});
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

// Gives the list itself, not a copy: a caller that clears it starts a fresh recording.
std::vector<RecordedEvent>& Recorded() {
    static std::vector<RecordedEvent> events;
    return events;
}

void RecordedCloseBox() { Instance().CloseBox(); }

Backend& ActiveBackend() { return Instance(); }

}  // namespace gui
