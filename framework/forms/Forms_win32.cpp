// Win32 backend. Wide-character calls only, so umlauts in our UTF-8 texts
// show right whatever the ANSI code page is.
#define UNICODE  // resource ids such as IDI_APPLICATION in their wide form
#define _UNICODE
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <commctrl.h>
// Forms.h names a method MessageBox; the API macro would rename it.
#undef MessageBox

#include <memory>
#include <string>

#include "framework/core/Utf16_win32.h"
#include "framework/forms/Forms.h"
#include "framework/forms/WindowHandles_win32.h"

namespace gui {
namespace {

constexpr wchar_t kFormClass[] = L"TKqeForm";

// Everything one form window owns. The font outlives the window using it.
struct FormState final : FormWindow {
    std::function<void()> onClose;
    TColor color = clBtnFace;
    ScopedFont font;
    ScopedWindow window;
};

FormState* StateOf(HWND hwnd) { return reinterpret_cast<FormState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// ---- one short handler per message ----------------------------------------
LRESULT OnNcCreate(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return ::DefWindowProcW(hwnd, WM_NCCREATE, wParam, lParam);
}

// The close box asks the form; the form decides whether the window goes.
LRESULT OnClose(FormState* state) {
    if (state && state->onClose) state->onClose();
    return 0;
}

// A window of our own class has no default font handling.
LRESULT OnGetFont(FormState* state) { return state ? reinterpret_cast<LRESULT>(state->font.get()) : 0; }

// A TColor is either a system colour (high bit set, index in the low byte)
// or a COLORREF.
LRESULT OnEraseBkgnd(HWND hwnd, FormState* state, HDC dc) {
    const TColor color = state ? state->color : clBtnFace;
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    if (color & 0x80000000u) {
        ::FillRect(dc, &rc, ::GetSysColorBrush(static_cast<int>(color & 0xFFu)));
    } else {
        ::SetDCBrushColor(dc, static_cast<COLORREF>(color & 0xFFFFFFu));
        ::FillRect(dc, &rc, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    }
    return 1;
}

LRESULT CALLBACK FormWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE:
            return OnNcCreate(hwnd, wParam, lParam);
        case WM_CLOSE:
            return OnClose(StateOf(hwnd));
        case WM_GETFONT:
            return OnGetFont(StateOf(hwnd));
        case WM_ERASEBKGND:
            return OnEraseBkgnd(hwnd, StateOf(hwnd), reinterpret_cast<HDC>(wParam));
        case WM_NCDESTROY:
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The program's icon: the exe's icon group MAINICON at the size asked for,
// so the small one is drawn, not shrunk; the system's where there is none.
HICON ProgramIcon(int sizeMetric) {
    const int size = ::GetSystemMetrics(sizeMetric);
    const auto icon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
    return icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
}

bool RegisterFormClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = FormWndProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hIcon = ProgramIcon(SM_CXICON);
        wc.hIconSm = ProgramIcon(SM_CXSMICON);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kFormClass;
        return ::RegisterClassExW(&wc);
    }();
    return atom != 0;
}

// The box breaks its lines at spaces only: a long name without any (a
// folder path) would make it wider than the screen. Such a run is broken
// after so many characters.
std::wstring BrokenAnywhere(const std::wstring& text) {
    constexpr std::size_t kLongest = 64;
    std::wstring out;
    std::size_t run = 0;
    for (const wchar_t c : text) {
        run = c == L' ' || c == L'\n' ? 0 : run + 1;
        if (run > kLongest) {
            out += L'\n';
            run = 1;
        }
        out += c;
    }
    return out;
}

class Win32Backend final : public Backend {
public:
    void Open() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
        ::InitCommonControlsEx(&icc);
    }

    std::unique_ptr<FormWindow> CreateFormWindow(const WindowLayout& layout, std::function<void()> onClose) override {
        if (!RegisterFormClass()) return nullptr;
        auto state = std::make_unique<FormState>();
        state->onClose = std::move(onClose);
        state->color = layout.color;

        constexpr DWORD style = WS_OVERLAPPEDWINDOW;
        constexpr DWORD exStyle = 0;
        RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
        ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        state->window.reset(::CreateWindowExW(exStyle, kFormClass, Wide(layout.caption).c_str(), style, layout.left,
                                              layout.top, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                              nullptr, instance, state.get()));
        const HWND hwnd = state->window.get();
        if (!hwnd) return nullptr;  // no desktop to put it on
        form_ = hwnd;

        state->font.reset(::CreateFontW(layout.font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                        DEFAULT_PITCH | FF_DONTCARE, Wide(layout.font.Name).c_str()));

        const TProgressBarDesign& b = layout.bar;
        const HWND bar = ::CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE,
                                           layout.borderWidth + b.Left, layout.borderWidth + b.Top, b.Width, b.Height,
                                           hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), instance, nullptr);
        if (bar) {
            ::SendMessageW(bar, WM_SETFONT, reinterpret_cast<WPARAM>(state->font.get()), FALSE);
            ::SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(b.Min), static_cast<LPARAM>(b.Max));
            ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(b.Position), 0);
        }
        return state;
    }

    void ShowFormWindow(FormWindow& window) override {
        const HWND hwnd = static_cast<FormState&>(window).window.get();
        ::ShowWindow(hwnd, SW_SHOWNORMAL);
        ::UpdateWindow(hwnd);
    }

    void ProcessMessages(bool wait) override {
        MSG msg;
        if (wait) {
            if (::GetMessageW(&msg, nullptr, 0, 0) <= 0) return;
            Dispatch(msg);
        }
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for whoever asked
                return;
            }
            Dispatch(msg);
        }
    }

    void MessageBox(const std::string& caption, const std::string& text, const std::string& detail,
                    Icon icon) override {
        UINT type = MB_OK | MB_SETFOREGROUND | MB_TASKMODAL;
        if (icon == Icon::Stop) type |= MB_ICONSTOP;
        // No owner: centred on the screen. Zero means no box could be shown
        // (no desktop); Wine says so with -1, as its dialog call fails.
        if (::MessageBoxW(nullptr, BrokenAnywhere(Wide(WithDetail(text, detail))).c_str(), Wide(caption).c_str(),
                          type) <= 0)
            StdErrBackend().MessageBox(caption, text, detail, icon);
    }

    // A wait past a second shows the form with the wait cursor, so that a
    // run held up is seen; it is hidden again once the wait is over. No
    // message is handled meanwhile to set the cursor back.
    void ShowWaiting(bool waiting) override {
        if (form_ && ::IsWindow(form_)) {
            ::ShowWindow(form_, waiting ? SW_SHOWNORMAL : SW_HIDE);
            ::UpdateWindow(form_);
        }
        ::SetCursor(::LoadCursorW(nullptr, waiting ? IDC_WAIT : IDC_ARROW));
    }

private:
    HWND form_ = nullptr;  // the one form's window

    static void Dispatch(const MSG& msg) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
};

}  // namespace

Backend& ActiveBackend() {
    // Never destroyed: forms held by the static application are destroyed
    // after function-local statics and still call in here.
    static Win32Backend* const backend = new Win32Backend;
    return *backend;
}

}  // namespace gui
