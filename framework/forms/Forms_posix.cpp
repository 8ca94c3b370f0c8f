// The backend on Linux. The GTK backend is a module of its own
// (Forms_gtk.cpp), loaded only where a display may be there: a run without
// one never loads the window toolkit and its seventy-odd libraries. The
// module is looked for only where the program itself lies, never through a
// path from the environment or the current folder, where another user could
// plant code for it to run.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "framework/core/Process.h"
#include "framework/forms/Forms.h"

namespace gui {
namespace {

constexpr const char* kModuleName = "ravarirada-gtk.so";

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Whether GTK could find a display: X11's DISPLAY, a Wayland display named
// or at its default socket (GTK's Wayland backend needs XDG_RUNTIME_DIR), or
// a backend asked for by name. Where it might, GTK is loaded and decides.
bool DisplayMayBeThere() {
    if (Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("GDK_BACKEND")) return true;
    if (!Named("XDG_RUNTIME_DIR")) return false;
    struct stat st;
    return ::stat((std::string(std::getenv("XDG_RUNTIME_DIR")) + "/wayland-0").c_str(), &st) == 0;
}

// The module beside the program (the build folder), else where the package
// puts it, relative to the program's folder (KQE_GTK_MODULE_DIR, from the
// install layout). Null when it is not there, or no display opens.
Backend* OpenGtkModule() {
    const std::string program = ExecutablePath();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos) return nullptr;
    const std::string folder = program.substr(0, slash + 1);
    for (const std::string& path : {folder + kModuleName, folder + KQE_GTK_MODULE_DIR + "/" + kModuleName}) {
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) continue;
        const auto open = reinterpret_cast<Backend* (*)()>(::dlsym(module, "KqeOpenGtkBackend"));
        return open ? open() : nullptr;
    }
    return nullptr;
}

Backend& Choose() {
    Backend* gtk = DisplayMayBeThere() && !NoWindowAsked() ? OpenGtkModule() : nullptr;
    return gtk ? *gtk : StdErrBackend();
}

}  // namespace

Backend& ActiveBackend() {
    static Backend& backend = Choose();
    return backend;
}

}  // namespace gui
