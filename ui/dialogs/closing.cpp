#include "ui/dialogs/closing.hpp"

#include "ui/gobj.hpp"

#include <adwaita.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace dialogs {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto CLOSE_DELAY = std::chrono::milliseconds(150);
constexpr auto SECOND_ATTEMPT = std::chrono::milliseconds(1000);

}  // namespace

void remember_map_time(GtkWindow* dialog) { compat::closing_marks(dialog).mapped = Clock::now(); }

std::optional<Clock::time_point> map_time(GtkWindow* dialog) { return compat::closing_marks(dialog).mapped; }

bool begin_closing(GtkWindow* dialog) {
    return !std::exchange(compat::closing_marks(dialog).closing, true);
}

void end_closing(GtkWindow* dialog) { compat::closing_marks(dialog).closing = false; }

bool dialog_is_presented(GtkWindow* dialog) {
    GtkWindow* host = compat::dialog_host(dialog);
    // Presented on no window (asked for a widget that has left its window),
    // no window lists it, so its own state tells.
    if (!host) return compat::dialog_is_open(dialog);
    if (!(ADW_IS_APPLICATION_WINDOW(host) || ADW_IS_WINDOW(host))) return false;
    auto presented = compat::dialogs_of(host);
    return std::find(presented.begin(), presented.end(), dialog) != presented.end();
}

void close_dialog(GtkWindow* dialog) {
    // Focus leaves first: a text field made insensitive while focused never
    // hears of losing it, and its cursor blink timer then warns (GTK 4.8)
    // when it fires before the dialog is gone.
    gtk_window_set_focus(dialog, nullptr);
    gtk_widget_set_sensitive(GTK_WIDGET(dialog), FALSE);
    if (!begin_closing(dialog)) return;
    gobj::connect(dialog, "closed", [](GtkWindow* d) { end_closing(d); });

    Clock::duration wait{0};
    if (auto mapped = map_time(dialog)) {
        auto passed = Clock::now() - *mapped;
        if (passed < CLOSE_DELAY) wait = CLOSE_DELAY - passed;
    }
    auto closed = std::make_shared<bool>(false);
    gobj::connect(dialog, "closed", [closed](GtkWindow*) { *closed = true; });

    gobj::WeakRef<GtkWindow> weak(dialog);
    auto attempt = [weak, closed] {
        auto d = weak.lock();
        if (d && !*closed && dialog_is_presented(d.get())) compat::dialog_force_close(d.get());
        return false;
    };
    auto wait_ms = static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    if (wait_ms > 0) gobj::timeout_add(wait_ms, attempt);
    else attempt();
    gobj::timeout_add(static_cast<guint>(SECOND_ATTEMPT.count()) + wait_ms, attempt);
}

void close_alert_on_response(TravenaAlertDialog* alert) { close_dialog(GTK_WINDOW(alert)); }

void connect_alert_closing(TravenaAlertDialog* alert) {
    gobj::connect_after(alert, "map", [](GtkWidget* w) { remember_map_time(GTK_WINDOW(w)); });
    gobj::connect_after(alert, "response", [](AdwMessageDialog* d, const char*) {
        close_alert_on_response(TRAVENA_ALERT_DIALOG(d));
    });
}

}  // namespace dialogs
