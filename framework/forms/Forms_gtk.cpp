// GTK 3 backend, built as a module of its own (Forms_posix.cpp loads it
// only where a display may be there).
#include <gtk/gtk.h>

#include <clocale>

#include "framework/forms/Forms.h"

// After our own headers: Xlib's macros (None, Status) would break them.
#include <gdk/gdkx.h>

namespace gui {
namespace {

// The display may go away while a box is up (its X server ends). GDK's own
// handler would end the process with 1; but the files are complete before
// any box shows, so the program ends as after OK: the box is answered, from
// the loop that waits for it, and a box not yet shown is left out. Xlib
// makes no more calls on the lost connection.
GtkWidget* boxOnScreen = nullptr;
bool displayLost = false;

void WatchForLostDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return;
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), [](Display*, void*) {
        displayLost = true;
        g_idle_add([](gpointer) -> gboolean {
            if (boxOnScreen) gtk_dialog_response(GTK_DIALOG(boxOnScreen), GTK_RESPONSE_OK);
            return G_SOURCE_REMOVE;
        }, nullptr);
    }, nullptr);
}

class GtkWindowState final : public FormWindow {
public:
    explicit GtkWindowState(std::function<void()> close) : onClose(std::move(close)) {}
    ~GtkWindowState() override {
        if (window) gtk_widget_destroy(window);
    }
    GtkWidget* window = nullptr;
    std::function<void()> onClose;
};

// A long name without spaces (a folder path) would make the box wider
// than the screen: its lines break anywhere, at a width that fits, and
// without a hyphen that the name does not have.
void WrapAnywhere(GtkWidget* dialog) {
    GList* labels = gtk_container_get_children(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
    for (GList* l = labels; l; l = l->next) {
        if (!GTK_IS_LABEL(l->data)) continue;
        GtkLabel* label = GTK_LABEL(l->data);
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(label, 70);
        PangoAttrList* had = gtk_label_get_attributes(label);  // the headline's bold
        PangoAttrList* attrs = had ? pango_attr_list_copy(had) : pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
        gtk_label_set_attributes(label, attrs);
        pango_attr_list_unref(attrs);
    }
    g_list_free(labels);
}

class GtkBackend final : public Backend {
public:
    void Open() override {}

    // A wait past a second shows the form, so that a run held up is seen
    // on the screen too; it goes again once the wait is over.
    void ShowWaiting(bool waiting) override {
        if (!form_ || displayLost) return;
        if (waiting) gtk_widget_show_all(form_);
        else gtk_widget_hide(form_);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }

    std::unique_ptr<FormWindow> CreateFormWindow(const WindowLayout& layout, std::function<void()> onClose) override {
        auto state = std::make_unique<GtkWindowState>(std::move(onClose));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        state->window = window;
        form_ = window;
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_widget_destroyed), &form_);
        gtk_window_set_title(GTK_WINDOW(window), layout.caption.c_str());
        gtk_window_move(GTK_WINDOW(window), layout.left, layout.top);
        gtk_container_set_border_width(GTK_CONTAINER(window), static_cast<guint>(layout.borderWidth));

        GtkWidget* bar = gtk_progress_bar_new();
        const double span = layout.bar.Max > layout.bar.Min ? layout.bar.Max - layout.bar.Min : 1;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), (layout.bar.Position - layout.bar.Min) / span);
        gtk_widget_set_size_request(bar, layout.bar.Width, layout.bar.Height);
        gtk_widget_set_margin_start(bar, layout.bar.Left);
        gtk_widget_set_margin_top(bar, layout.bar.Top);
        gtk_container_add(GTK_CONTAINER(window), bar);

        // The close box asks the form to close; the form decides.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             auto* st = static_cast<GtkWindowState*>(data);
                             if (st->onClose) st->onClose();
                             return TRUE;
                         }),
                         state.get());
        return state;
    }

    void ShowFormWindow(FormWindow& window) override {
        gtk_widget_show_all(static_cast<GtkWindowState&>(window).window);
    }

    void ProcessMessages(bool wait) override {
        if (wait) gtk_main_iteration_do(TRUE);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }

    void MessageBox(const std::string& caption, const std::string& text, const std::string& detail,
                    Icon icon) override {
        if (displayLost) return;
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                                   icon == Icon::Stop ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        // The detail as the box's secondary text, below the headline.
        if (!detail.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
        WrapAnywhere(dialog);
        if (icon == Icon::Stop) {
            // GTK 3 no longer draws an icon for the message type by itself.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GtkWidget* image = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
            gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
            gtk_widget_show(image);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        boxOnScreen = dialog;
        gtk_dialog_run(GTK_DIALOG(dialog));  // OK, Enter, Esc, the close box or a lost display
        boxOnScreen = nullptr;
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }

private:
    GtkWidget* form_ = nullptr;  // the one form's window
};

// Standard error carries only the box text: GLib's and GTK's own warnings
// (no passwd entry, no HOME, too few descriptors) are dropped.
GLogWriterOutput DropLogMessage(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

// GTK sets the C library's locale itself and warns on standard error when
// the user's is not installed; we set it quietly, falling back to "C".
bool OpenDisplay() {
    g_log_set_writer_func(DropLogMessage, nullptr, nullptr);
    gtk_disable_setlocale();
    if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    WatchForLostDisplay();
    return true;
}

}  // namespace

}  // namespace gui

// The module's one entry: the backend, or null when no display opens.
// Never destroyed: the static application's forms call in on exit.
extern "C" __attribute__((visibility("default"))) gui::Backend* KqeOpenGtkBackend() {
    return gui::OpenDisplay() ? new gui::GtkBackend : nullptr;
}
