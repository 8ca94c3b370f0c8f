// Recording backend: remembers what would have been shown, for tests.
#pragma once

#include <string>
#include <vector>

#include "framework/forms/Forms.h"

namespace gui {

struct RecordedEvent {
    enum Kind { Open, Create, Show, Destroy, Message, WaitBegins, WaitEnds } kind;
    std::string caption;
    std::string text;    // the headline
    std::string detail;  // below it
    Backend::Icon icon = Backend::Icon::None;
    WindowLayout layout{};
};

// Everything the program asked of the window system, in order.
std::vector<RecordedEvent>& Recorded();

// Simulates the user closing the window with its close box.
void RecordedCloseBox();

}  // namespace gui
