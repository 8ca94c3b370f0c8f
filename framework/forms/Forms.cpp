// Portable logic of the GUI framework: form life cycle, the application's
// loop, message texts and the title rule. Drawing is the backend's.
#include "framework/forms/Forms.h"

#include "framework/core/ErrorText.h"
#include "framework/core/Process.h"
#include "framework/files/Waiting.h"
#include "framework/core/Text.h"

namespace {
TApplication theApplication;
}  // namespace

TApplication* Application = &theApplication;

// ---- TForm -----------------------------------------------------------------
TForm::TForm(const TFormDesign& design) : design_(design) {
    Name = design.Name;
    Caption = design.Caption;
    Left = design.Left;
    Top = design.Top;
    Width = design.Width;
    Height = design.Height;
    AutoSize = design.AutoSize;
    BorderWidth = design.BorderWidth;
    Color = design.Color;
    Font = design.Font;
    // AutoSize fits the client area to the contents: here the one bar.
    if (AutoSize) {
        ClientWidth = design.ProgressBar.Left + design.ProgressBar.Width;
        ClientHeight = design.ProgressBar.Top + design.ProgressBar.Height;
    } else {
        ClientWidth = design.Width;
        ClientHeight = design.Height;
    }
    CreateWindowNow();
}

TForm::~TForm() = default;

void TForm::LoadBar(TProgressBar& bar, const TProgressBarDesign& design) {
    bar.Name = design.Name;
    bar.Left = design.Left;
    bar.Top = design.Top;
    bar.Width = design.Width;
    bar.Height = design.Height;
    bar.Min = design.Min;
    bar.Max = design.Max;
    bar.Position = design.Position;
    bar.TabOrder = design.TabOrder;
}

void TForm::CreateWindowNow() {
    gui::WindowLayout layout{Caption,
                         Left,
                         Top,
                         ClientWidth + 2 * BorderWidth,
                         ClientHeight + 2 * BorderWidth,
                         BorderWidth,
                         Color,
                         Font,
                         design_.ProgressBar};
    window_ = gui::ActiveBackend().CreateFormWindow(layout, [this] { Close(); });
}

void TForm::Show() {
    KQE_ASSERT_WINDOW_THREAD();
    if (visible_) return;
    if (OnShow) OnShow(this);  // before the window is on screen
    visible_ = true;
    if (window_) gui::ActiveBackend().ShowFormWindow(*window_);
}

void TForm::Close() {
    if (Application->MainForm() == this) Application->Terminate();
}

// ---- TApplication ------------------------------------------------------------
TApplication::TApplication() : title_(TitleFromFileName(ExecutableFileName())) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    gui::ActiveBackend().Open();
    SetWaitingHook([](bool waiting) {
        KQE_ASSERT_WINDOW_THREAD();
        gui::ActiveBackend().ShowWaiting(waiting);
    });
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (!mainForm_) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    KQE_ASSERT_WINDOW_THREAD();
    if (!mainForm_) return;
    mainForm_->Show();
    while (!terminated_) gui::ActiveBackend().ProcessMessages(true);
    // The loop has ended; pending messages of the closing window go too.
    gui::ActiveBackend().ProcessMessages(false);
}

void TApplication::ShowException(const Exception& e) {
    KQE_ASSERT_WINDOW_THREAD();
    // Out of memory, the detail may not be had: the headline still is.
    std::string detail;
    try {
        detail = DetailOf(e.Cause());
    } catch (const std::bad_alloc&) {
    }
    gui::ActiveBackend().MessageBox(title_, ExceptionReportText(e), detail, gui::Backend::Icon::Stop);
}

void ShowMessage(const std::string& text, const std::string& detail) {
    KQE_ASSERT_WINDOW_THREAD();
    gui::ActiveBackend().MessageBox(Application->Title(), text, detail, gui::Backend::Icon::None);
}

std::string WithDetail(const std::string& text, const std::string& detail) {
    return detail.empty() ? text : text + "\n\n" + detail;
}

std::string TitleFromFileName(const std::string& fileName) {
    const std::string title = fileName.substr(0, fileName.find('.'));
    // The first character as it stands: all bytes of its UTF-8 sequence.
    std::size_t first = title.empty() ? 0 : 1;
    while (first < title.size() && (static_cast<unsigned char>(title[first]) & 0xC0) == 0x80) ++first;
    return title.substr(0, first) + LowerCaseText(std::string_view(title).substr(first));
}
