// Windows and fonts owned by scope.
#pragma once

#include "framework/core/Scoped_win32.h"

struct WindowTraits {
    using Handle = HWND;
    static Handle None() noexcept { return nullptr; }
    // Takes the child windows down too, and works only on the thread that created the window, so
    // the owner must be released there.
    static void Close(Handle h) noexcept { ::DestroyWindow(h); }
};
struct FontTraits {
    using Handle = HFONT;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::DeleteObject(h); }
};

using ScopedWindow = Scoped<WindowTraits>;
using ScopedFont = Scoped<FontTraits>;
