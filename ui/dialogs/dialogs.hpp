#pragma once
// What every modal surface rests on: the frame of the editing dialogs (title,
// "Abbrechen" and OK, an error strip, scrolled content), the error label, the
// one closing rule for dialogs and questions, the questions of two answers,
// toast routing between the
// preferences window and the main window, the lookup of the dialog shown on
// a window, the preferences window registry, and focus after presenting.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/compat/dialog.hpp"

#include <adwaita.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace dialogs {

struct DialogFrame {
    TravenaDialog* dialog;
    GtkButton* ok;
};

// The dialog is not presented; the caller connects its save handler to the
// OK button and presents the dialog on its parent.
DialogFrame dialog_frame(std::string_view title, std::string_view ok_text, GtkWidget* content, int width,
                         GtkLabel* error_label);
// A hidden, wrapping error label with that widget name.
GtkLabel* error_label(const char* name);
void show_error_label(GtkLabel* label, std::string_view text);
// Hides the label and empties it, before a new attempt.
void clear_error_label(GtkLabel* label);

// The closing rule: insensitive at once; force closed no sooner than 150 ms
// after the dialog was mapped, and once more a second later; a second request
// while the first is pending does nothing.
void close_dialog(GtkWindow* dialog);
// "response" handler of every alert: closes it with the rule above.
void close_alert_on_response(TravenaAlertDialog* alert);
// Connects, after the caller's own handlers, "map" to remember_map_time and
// "response" to close_alert_on_response.
void connect_alert_closing(TravenaAlertDialog* alert);

// A question of two answers. `dismiss` comes first and is what closing the
// question answers; `act` is shown with `appearance`; `default_response` is
// the id of one of them.
struct Question {
    struct Answer {
        const char* id;
        std::string_view label;
    };
    const char* name;  // the widget name
    std::string_view heading;
    std::string_view body;
    Answer dismiss;
    Answer act;
    compat::ResponseAppearance appearance;
    const char* default_response;
};
// Presents the question on `parent`'s window with the closing rule above;
// `on_response` hears the response id (null for none) before the question
// starts to close.
TravenaAlertDialog* ask(GtkWidget* parent, const Question& question, std::function<void(const char*)> on_response);
// The deletion question: "Abbrechen", the default and what closing answers,
// and a destructive "Löschen" with the response id "delete".
TravenaAlertDialog* ask_delete(GtkWidget* parent, const char* name, std::string_view heading, std::string_view body,
                               std::function<void(const char*)> on_response);

void remember_map_time(GtkWindow* dialog);
std::optional<std::chrono::steady_clock::time_point> map_time(GtkWindow* dialog);
bool begin_closing(GtkWindow* dialog);
void end_closing(GtkWindow* dialog);
bool dialog_is_presented(GtkWindow* dialog);

// The dialog shown for a window: that of the preferences window when it is
// open for the window and shows one, else the window's own; null for none.
GtkWindow* visible_dialog(GtkWindow* window);

// On the preferences window when it is open and is `parent` or transient for
// it, else through the application state's message sinks.
void show_toast(GtkWidget* parent, app::AppState& state, std::string_view text);

void register_prefs_window(AdwPreferencesWindow* window);
AdwPreferencesWindow* prefs_window_for(GtkWindow* window);
// Stores a usable size, saves the settings and destroys the window.
void close_preferences(app::AppState& state);

// The save handler of a dialog whose save may wait for the vault; dropped on
// "closed", which releases the handler and the cell together.
using SaveAction = std::shared_ptr<std::function<void()>>;
using SaveActionCell = std::shared_ptr<ui::Cell<SaveAction>>;
void submit_on_enter(const SaveActionCell& cell);

// Gives the widget the keyboard focus on the next idle pass, if it still
// exists.
void focus_later(GtkWidget* widget);

}  // namespace dialogs
