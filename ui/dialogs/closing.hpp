#pragma once
// The one closing rule for dialogs and questions.

#include "ui/compat/dialog.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <optional>

namespace dialogs {

// The closing rule: insensitive at once; force closed no sooner than 150 ms
// after the dialog was mapped, and once more a second later; a second request
// while the first is pending does nothing.
void close_dialog(GtkWindow* dialog);
// "response" handler of every alert: closes it with the rule above.
void close_alert_on_response(TravenaAlertDialog* alert);
// Connects, after the caller's own handlers, "map" to remember_map_time and
// "response" to close_alert_on_response.
void connect_alert_closing(TravenaAlertDialog* alert);

void remember_map_time(GtkWindow* dialog);
std::optional<std::chrono::steady_clock::time_point> map_time(GtkWindow* dialog);
bool begin_closing(GtkWindow* dialog);
void end_closing(GtkWindow* dialog);
bool dialog_is_presented(GtkWindow* dialog);

}  // namespace dialogs
