#pragma once
// Modal dialogs for GTK 4.8 and libadwaita 1.2, which lack AdwDialog,
// AdwAlertDialog and the window's list of presented dialogs (libadwaita 1.5).
//
// A dialog here is a modal window transient for the window it is presented
// on. Each window keeps a registry of the dialogs presented on it, so the
// window's open and visible dialog can be asked. A dialog presented from a
// widget inside another dialog belongs to the same host window, as an
// AdwDialog would, and stacks above that dialog.
//
// Both kinds emit "closed" exactly once, after they have left the screen and
// before the window is destroyed, however they close: force close, Escape,
// the window manager, a response, or the host window going away. A closed
// dialog is finished and cannot be presented again.
//
// The alert stands in for AdwAlertDialog on top of AdwMessageDialog, which
// closes itself before it emits "response" when a button is clicked; here
// every "response" handler runs before "closed" is emitted.

#include <adwaita.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

G_BEGIN_DECLS
#define TRAVENA_TYPE_DIALOG (travena_dialog_get_type())
G_DECLARE_FINAL_TYPE(TravenaDialog, travena_dialog, TRAVENA, DIALOG, AdwWindow)
#define TRAVENA_TYPE_ALERT_DIALOG (travena_alert_dialog_get_type())
G_DECLARE_FINAL_TYPE(TravenaAlertDialog, travena_alert_dialog, TRAVENA, ALERT_DIALOG, AdwMessageDialog)
G_END_DECLS

namespace compat {

// True for both kinds of dialog.
bool is_dialog(gpointer object);

// A dialog without content. The window is owned by the toolkit until it is
// closed; hold a gobj::Ref only to keep it beyond that.
TravenaDialog* dialog_new();
void dialog_set_title(TravenaDialog* dialog, std::string_view title);
// The width of the content; with `follows_content_size` the height follows
// the content's natural height and the user cannot resize the dialog.
void dialog_set_content_width(TravenaDialog* dialog, int width);
void dialog_set_follows_content_size(TravenaDialog* dialog, bool follows);
void dialog_set_child(TravenaDialog* dialog, GtkWidget* child);
GtkWidget* dialog_get_child(TravenaDialog* dialog);
void dialog_set_default_widget(TravenaDialog* dialog, GtkWidget* widget);

enum class ResponseAppearance { Default, Suggested, Destructive };

// Heading and body are plain text.
TravenaAlertDialog* alert_new(std::string_view heading, std::string_view body);
void alert_add_response(TravenaAlertDialog* alert, const char* id, std::string_view label);
void alert_set_response_appearance(TravenaAlertDialog* alert, const char* id, ResponseAppearance appearance);
void alert_set_default_response(TravenaAlertDialog* alert, const char* id);
void alert_set_close_response(TravenaAlertDialog* alert, const char* id);

// For either kind (`dialog` is a TravenaDialog or TravenaAlertDialog).
// Presents the dialog on the window of `parent` (any widget, or null for a
// dialog without a host).
void dialog_present(GtkWindow* dialog, GtkWidget* parent);
// Closes at once without asking anyone; a dialog that was never presented is
// destroyed silently, a closed one is left alone.
void dialog_force_close(GtkWindow* dialog);
// The window the dialog was presented on; null when it is not presented.
GtkWindow* dialog_host(GtkWindow* dialog);
bool dialog_is_open(GtkWindow* dialog);

// What the closing rule notes on a dialog; it lives as long as the dialog.
struct ClosingMarks {
    std::optional<std::chrono::steady_clock::time_point> mapped;
    bool closing = false;
};
ClosingMarks& closing_marks(GtkWindow* dialog);

// The dialogs presented on `window` and still open, oldest first, and the
// topmost of them.
std::vector<GtkWindow*> dialogs_of(GtkWindow* window);
GtkWindow* visible_dialog(GtkWindow* window);

}  // namespace compat
