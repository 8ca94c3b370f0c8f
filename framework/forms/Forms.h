// GUI part of our window-framework stand-in: application object, form,
// progress bar and message boxes. The portable logic is in Forms.cpp; each
// backend (Win32, GTK 3, standard error, recording) implements the small
// gui::Backend below.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Errors.h"

using TColor = unsigned int;
constexpr TColor clBtnFace = 0x8000000Fu;   // system colour: button face
constexpr TColor clWindowText = 0x80000008u;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11;  // pixels; negative: character height without leading
    TColor Color = clWindowText;
};

// Stored design of a progress bar on a form.
struct TProgressBarDesign {
    std::string Name;
    int Left = 0;
    int Top = 0;
    int Width = 150;
    int Height = 16;
    int Min = 0;
    int Max = 100;
    int Position = 0;
    int TabOrder = 0;
};

// Stored design of a form, applied when the form is constructed.
struct TFormDesign {
    std::string Name;
    std::string Caption;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool AutoSize = false;
    int BorderWidth = 0;
    TColor Color = clBtnFace;
    TFont Font;
    TProgressBarDesign ProgressBar;
};

namespace gui {

struct WindowLayout {
    std::string caption;
    int left, top;              // screen position of the frame
    int clientWidth, clientHeight;  // inner area: border band plus contents
    int borderWidth;
    TColor color;
    TFont font;
    TProgressBarDesign bar;     // position relative to the contents area
};

// A form's window as a backend made it; destroying it takes the window down.
class FormWindow {
public:
    virtual ~FormWindow() = default;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Prepares the window system.
    virtual void Open() = 0;
    // Creates the hidden window; `onClose` runs when the user asks to close
    // it. Null when there is nothing to draw on.
    virtual std::unique_ptr<FormWindow> CreateFormWindow(const WindowLayout& layout,
                                                         std::function<void()> onClose) = 0;
    virtual void ShowFormWindow(FormWindow& window) = 0;
    // Handles pending window messages; waits for one when `wait` is set.
    virtual void ProcessMessages(bool wait) = 0;
    enum class Icon { None, Stop };
    // Modal box with one OK button (default and cancel), centred on the
    // screen: the headline `text` first, then, where not empty, the `detail`
    // (which file, what was wrong, what to do) after a blank line.
    virtual void MessageBox(const std::string& caption, const std::string& text, const std::string& detail,
                            Icon icon) = 0;
    // Shows that the program waits on something outside it (framework/
    // Waiting.h), and that the wait is over; only where the window system
    // has a way to show it without changing the window.
    virtual void ShowWaiting(bool waiting) { (void)waiting; }
};

// The backend of this program, picked once.
Backend& ActiveBackend();

// Where the boxes go when there is no display: their texts to standard
// error, one line break after each; no windows.
Backend& StdErrBackend();

// Asks, before the first window or box, for no windows even where a display
// is there: every box then goes to standard error.
void UseNoWindow();
// Whether that was asked.
bool NoWindowAsked();

}  // namespace gui

class TApplication;

class TComponent : public TObject {
public:
    std::string Name;
};

class TProgressBar : public TComponent {
public:
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int Min = 0, Max = 100, Position = 0, TabOrder = 0;
};

class TForm : public TComponent {
public:
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    std::string Caption;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int ClientWidth = 0, ClientHeight = 0;
    bool AutoSize = false;
    int BorderWidth = 0;
    TColor Color = clBtnFace;
    TFont Font;
    TNotifyEvent OnShow;

    // Raises OnShow, then puts the window on screen.
    void Show();
    // Closing the main form ends the application's message loop.
    void Close();

protected:
    explicit TForm(const TFormDesign& design);
    // Applies the design to a child bar the form owns.
    void LoadBar(TProgressBar& bar, const TProgressBarDesign& design);

private:
    friend class TApplication;
    void CreateWindowNow();
    TFormDesign design_;
    std::unique_ptr<gui::FormWindow> window_;
    bool visible_ = false;
};

class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    // Constructs the form and stores it in `ref`; the first one becomes the
    // main form. If construction raises, `ref` is cleared and the error passes on.
    template <class TF>
    void CreateForm(TF*& ref) {
        ref = nullptr;
        auto form = std::make_unique<TF>();
        ref = form.get();
        Adopt(std::move(form));
    }
    void Run();
    void Terminate() noexcept { terminated_ = true; }
    // For the tests: whether the loop has been told to end.
    bool Terminated() const noexcept { return terminated_; }
    void ShowException(const Exception& e);

    TForm* MainForm() const noexcept { return mainForm_; }
    const std::string& Title() const noexcept { return title_; }

private:
    void Adopt(std::unique_ptr<TForm> form);
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    std::string title_;
    bool terminated_ = false;
};

extern TApplication* Application;

// Modal message with the application title as caption and no icon; the
// detail, where given, below it.
void ShowMessage(const std::string& text, const std::string& detail = {});

// The headline and the detail as one text: a blank line between them.
std::string WithDetail(const std::string& text, const std::string& detail);

// Application title from an executable's file name: the part before the
// first full stop, every character after the first in lower case.
std::string TitleFromFileName(const std::string& fileName);
