/*
 * Builds the common dialog frame and its error label, closes dialogs through one guarded path,
 * asks questions, and tracks the single preferences window. Per-thread state ties these together:
 * dialog_frame records each dialog's map time, and close_dialog reads it to hold back a close that
 * comes too soon after mapping. A closing set makes repeated close calls schedule nothing new
 * until "closed" clears the entry. The preferences registry lets toasts, visible-dialog lookups
 * and close_preferences find the open preferences window, with a shared flag marking it gone as
 * soon as it starts closing.
 */
#include "ui/dialogs/dialogs.hpp"

#include "ui/compat/toolbar_view.hpp"
#include "ui/gobj.hpp"
#include "ui/markup.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dialogs {

namespace {

using Clock = std::chrono::steady_clock;
// A dialog closed within this long of being mapped waits out the rest: closed 40 ms after mapping,
// it waits 110 ms.
constexpr auto CLOSE_DELAY = std::chrono::milliseconds(150);
// A second close attempt runs this long after the wait, forcing the close if the dialog is still
// presented.
constexpr auto SECOND_ATTEMPT = std::chrono::milliseconds(1000);

// Each dialog's latest map time, with the dialog held weakly so the entry never keeps it alive.
struct MapEntry {
    gobj::WeakRef<GtkWindow> dialog;
    Clock::time_point when;
};

// One list per thread; entries whose dialog is gone are pruned at the next remember_map_time.
std::vector<MapEntry>& map_times() {
    thread_local std::vector<MapEntry> entries;
    return entries;
}

// Dialogs whose close has begun; begin_closing checks it so a second close call schedules nothing.
std::vector<gobj::WeakRef<GtkWindow>>& closing_set() {
    thread_local std::vector<gobj::WeakRef<GtkWindow>> entries;
    return entries;
}

// The closing flag is shared with the window's own handlers and becomes true on close-request or
// destroy, so open_prefs treats the window as gone before its weak reference expires.
struct PrefsEntry {
    gobj::WeakRef<AdwPreferencesWindow> window;
    std::shared_ptr<bool> closing;
};

// Holds at most one window; registering another replaces the entry.
std::optional<PrefsEntry>& prefs_registry() {
    thread_local std::optional<PrefsEntry> entry;
    return entry;
}

// The registered preferences window while it is open.
gobj::Ref<AdwPreferencesWindow> open_prefs() {
    auto& entry = prefs_registry();
    if (!entry || *entry->closing) return {};
    return entry->window.lock();
}

// True when the window is the preferences window itself or the window it is transient for.
bool prefs_belongs_to(AdwPreferencesWindow* prefs, gpointer window) {
    return static_cast<gpointer>(prefs) == window ||
           static_cast<gpointer>(gtk_window_get_transient_for(GTK_WINDOW(prefs))) == window;
}

}  // namespace

// Starts hidden, wrapped and left-aligned; the alert role marks its text as an alert for assistive
// technology.
GtkLabel* error_label(const char* name) {
    auto* label = GTK_LABEL(g_object_new(GTK_TYPE_LABEL, "wrap", TRUE, "xalign", 0.0f, "visible", FALSE,
                                         "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(label), "error");
    gtk_widget_set_name(GTK_WIDGET(label), name);
    return label;
}

// Copied into a std::string because a string_view need not end in a NUL.
void show_error_label(GtkLabel* label, std::string_view text) {
    gtk_label_set_text(label, std::string(text).c_str());
    gtk_widget_set_visible(GTK_WIDGET(label), TRUE);
}

void clear_error_label(GtkLabel* label) {
    gtk_widget_set_visible(GTK_WIDGET(label), FALSE);
    gtk_label_set_text(label, "");
}

// Cancel sits at the start of the header and OK at its end, with no title buttons; the content
// scrolls only vertically and takes its natural height. The caller connects OK itself, while
// Cancel goes through close_dialog.
DialogFrame dialog_frame(std::string_view title, std::string_view ok_text, GtkWidget* content, int width,
                         GtkLabel* error) {
    GtkWidget* cancel = gtk_button_new_with_label("Abbrechen");
    gtk_widget_set_name(cancel, "dlg-cancel");
    GtkWidget* ok = gtk_button_new_with_label(std::string(ok_text).c_str());
    gtk_widget_add_css_class(ok, "suggested-action");
    gtk_widget_set_name(ok, "dlg-ok");

    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(std::string(title).c_str(), ""));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), cancel);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), ok);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), content);

    GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_start(strip, 12);
    gtk_widget_set_margin_end(strip, 12);
    gtk_widget_set_margin_top(strip, 6);
    gtk_widget_set_margin_bottom(strip, 6);
    gtk_box_append(GTK_BOX(strip), GTK_WIDGET(error));
    // SYNC_CREATE copies the label's initial hidden state, so the strip and its margins show only
    // while an error does.
    g_object_bind_property(error, "visible", strip, "visible", G_BINDING_SYNC_CREATE);

    TravenaToolbarView* view = compat::toolbar_view_new();
    compat::toolbar_view_add_top_bar(view, header);
    compat::toolbar_view_add_top_bar(view, strip);
    compat::toolbar_view_set_content(view, scrolled);

    TravenaDialog* dialog = compat::dialog_new();
    compat::dialog_set_title(dialog, title);
    compat::dialog_set_content_width(dialog, width);
    compat::dialog_set_follows_content_size(dialog, true);
    compat::dialog_set_child(dialog, GTK_WIDGET(view));
    // OK is the default widget, so activating the dialog's default triggers it.
    compat::dialog_set_default_widget(dialog, ok);

    // Records the map time that close_dialog uses to delay an early close.
    gobj::connect(dialog, "map", [](GtkWidget* w) { remember_map_time(GTK_WINDOW(w)); });
    // Tied to the dialog's lifetime, so the handler is dropped with it.
    gobj::connect_object(cancel, "clicked", G_OBJECT(dialog),
                         [dialog](GtkButton*) { close_dialog(GTK_WINDOW(dialog)); });
    return {dialog, GTK_BUTTON(ok)};
}

// Drops dead entries and any earlier one for this dialog, keeping at most one entry per dialog,
// with its latest time.
void remember_map_time(GtkWindow* dialog) {
    auto& entries = map_times();
    std::erase_if(entries, [dialog](const MapEntry& e) {
        auto d = e.dialog.lock();
        return !d || d.get() == dialog;
    });
    entries.push_back({gobj::WeakRef<GtkWindow>(dialog), Clock::now()});
}

// Nothing for a dialog that was never mapped or whose entry was pruned.
std::optional<Clock::time_point> map_time(GtkWindow* dialog) {
    for (const auto& e : map_times())
        if (e.dialog.lock().get() == dialog) return e.when;
    return std::nullopt;
}

// False when this dialog's close is already under way; dead entries are dropped first to keep the
// list short.
bool begin_closing(GtkWindow* dialog) {
    auto& set = closing_set();
    std::erase_if(set, [](const auto& w) { return !w.alive(); });
    for (const auto& w : set)
        if (w.lock().get() == dialog) return false;
    set.emplace_back(dialog);
    return true;
}

// Runs on "closed", so a later close_dialog for the same dialog can begin again.
void end_closing(GtkWindow* dialog) {
    std::erase_if(closing_set(), [dialog](const auto& w) {
        auto d = w.lock();
        return !d || d.get() == dialog;
    });
}

// Only a dialog presented on an Adwaita window is found; any other host gives false.
bool dialog_is_presented(GtkWindow* dialog) {
    GtkWindow* host = compat::dialog_host(dialog);
    if (!host || !(ADW_IS_APPLICATION_WINDOW(host) || ADW_IS_WINDOW(host))) return false;
    auto presented = compat::dialogs_of(host);
    return std::find(presented.begin(), presented.end(), dialog) != presented.end();
}

void close_dialog(GtkWindow* dialog) {
    // Focus leaves first: a text field made insensitive while focused never
    // hears of losing it, and its cursor blink timer then warns (GTK 4.8)
    // when it fires before the dialog is gone.
    gtk_window_set_focus(dialog, nullptr);
    // Applied before the closing check, so a repeated call still leaves the dialog unfocused and
    // insensitive.
    gtk_widget_set_sensitive(GTK_WIDGET(dialog), FALSE);
    if (!begin_closing(dialog)) return;
    gobj::connect(dialog, "closed", [](GtkWindow* d) { end_closing(d); });

    // Zero unless the dialog was mapped less than CLOSE_DELAY ago; mapped 40 ms ago gives a 110 ms
    // wait.
    Clock::duration wait{0};
    if (auto mapped = map_time(dialog)) {
        auto passed = Clock::now() - *mapped;
        if (passed < CLOSE_DELAY) wait = CLOSE_DELAY - passed;
    }
    // Set once "closed" fires, so neither attempt forces a dialog that already closed by any path.
    auto closed = std::make_shared<bool>(false);
    gobj::connect(dialog, "closed", [closed](GtkWindow*) { *closed = true; });

    gobj::WeakRef<GtkWindow> weak(dialog);
    // Returns false so each timeout runs once; it forces the close only while the dialog lives,
    // has not closed and is still presented.
    auto attempt = [weak, closed] {
        auto d = weak.lock();
        if (d && !*closed && dialog_is_presented(d.get())) compat::dialog_force_close(d.get());
        return false;
    };
    auto wait_ms = static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    if (wait_ms > 0) gobj::timeout_add(wait_ms, attempt);
    else attempt();
    // Counted from now, so it lands 1000 ms after the first attempt: with a 110 ms wait, at 1110
    // ms.
    gobj::timeout_add(static_cast<guint>(SECOND_ATTEMPT.count()) + wait_ms, attempt);
}

void close_alert_on_response(TravenaAlertDialog* alert) { close_dialog(GTK_WINDOW(alert)); }

// Both handlers run after earlier ones, so an answer handler connected first acts before the alert
// starts to close; the map time makes alerts follow the same close delay.
void connect_alert_closing(TravenaAlertDialog* alert) {
    gobj::connect_after(alert, "map", [](GtkWidget* w) { remember_map_time(GTK_WINDOW(w)); });
    gobj::connect_after(alert, "response", [](AdwMessageDialog* d, const char*) {
        close_alert_on_response(TRAVENA_ALERT_DIALOG(d));
    });
}

// Dismiss is also the close response, so closing the alert without choosing answers with the
// dismiss id.
TravenaAlertDialog* ask(GtkWidget* parent, const Question& question, std::function<void(const char*)> on_response) {
    TravenaAlertDialog* alert = compat::alert_new(question.heading, question.body);
    gtk_widget_set_name(GTK_WIDGET(alert), question.name);
    compat::alert_add_response(alert, question.dismiss.id, question.dismiss.label);
    compat::alert_add_response(alert, question.act.id, question.act.label);
    compat::alert_set_response_appearance(alert, question.act.id, question.appearance);
    compat::alert_set_default_response(alert, question.default_response);
    compat::alert_set_close_response(alert, question.dismiss.id);
    // Connected before the closing rule, so the answer is acted on before the
    // question starts to close. The handler goes with the connection, so a
    // question destroyed unanswered drops whatever it holds unrun.
    gobj::connect(alert, "response", [on_response = std::move(on_response)](AdwMessageDialog*, const char* response) {
        on_response(response);
    });
    connect_alert_closing(alert);
    compat::dialog_present(GTK_WINDOW(alert), parent);
    return alert;
}

// Cancel is the default response, so the default action never deletes; Delete is styled
// destructive.
TravenaAlertDialog* ask_delete(GtkWidget* parent, const char* name, std::string_view heading, std::string_view body,
                               std::function<void(const char*)> on_response) {
    return ask(parent,
               {.name = name,
                .heading = heading,
                .body = body,
                .dismiss = {"cancel", "Abbrechen"},
                .act = {"delete", "Löschen"},
                .appearance = compat::ResponseAppearance::Destructive,
                .default_response = "cancel"},
               std::move(on_response));
}

// A window that is, or hosts, the open preferences window first reports the dialog shown on the
// preferences window; failing that, the window's own, and nullptr for a non-Adwaita window.
GtkWindow* visible_dialog(GtkWindow* window) {
    if (auto prefs = open_prefs(); prefs && prefs_belongs_to(prefs.get(), window)) {
        if (GtkWindow* shown = compat::visible_dialog(GTK_WINDOW(prefs.get()))) return shown;
    }
    if (ADW_IS_APPLICATION_WINDOW(window) || ADW_IS_WINDOW(window)) return compat::visible_dialog(window);
    return nullptr;
}

// A parent belonging to the open preferences window gets the toast there; any other goes to the
// application's message.
void show_toast(GtkWidget* parent, app::AppState& state, std::string_view text) {
    if (auto prefs = open_prefs(); prefs && prefs_belongs_to(prefs.get(), parent)) {
        adw_preferences_window_add_toast(prefs.get(), markup::toast(text));
        return;
    }
    app::show_message(state, text);
}

// Returning FALSE from close-request lets the close go ahead while still marking the window as
// closing.
void register_prefs_window(AdwPreferencesWindow* window) {
    auto closing = std::make_shared<bool>(false);
    gobj::connect(window, "close-request", [closing](GtkWindow*) -> gboolean {
        *closing = true;
        return FALSE;
    });
    gobj::connect(window, "destroy", [closing](GtkWidget*) { *closing = true; });
    prefs_registry() = PrefsEntry{gobj::WeakRef<AdwPreferencesWindow>(window), closing};
}

AdwPreferencesWindow* prefs_window_for(GtkWindow* window) {
    auto prefs = open_prefs();
    if (prefs && prefs_belongs_to(prefs.get(), window)) return prefs.get();
    return nullptr;
}

// Does nothing without an open preferences window. The size is stored only when the window is
// neither maximized nor fullscreen and at least 360 by 300.
void close_preferences(app::AppState& state) {
    auto prefs = open_prefs();
    if (!prefs) return;
    auto* w = GTK_WINDOW(prefs.get());
    // The default size, not the allocation: that one leaves out the
    // client-side decoration, and storing it would shrink the window by
    // that margin at every lock.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(w, &width, &height);
    bool usable = !gtk_window_is_maximized(w) && !gtk_window_is_fullscreen(w) && width >= 360 && height >= 300;
    bool changed = usable && app::update_settings(
                                 state,
                                 [&](Settings& settings) {
                                     settings.prefs_width = static_cast<std::uint32_t>(width);
                                     settings.prefs_height = static_cast<std::uint32_t>(height);
                                 },
                                 {app::SettingsEvent::None, app::SettingsSave::Now});
    // Closing saves in any case, so a change made elsewhere is not left to a
    // timer that may never fire.
    if (!changed) app::save_settings_now(state);
    *prefs_registry()->closing = true;
    gtk_window_destroy(w);
}

// Reads the cell at call time, so it runs whichever action is current; an empty pointer or empty
// function does nothing.
void submit_on_enter(const SaveActionCell& cell) {
    SaveAction action = cell->get();
    if (action && *action) (*action)();
}

// Deferred to an idle callback that runs once; a widget destroyed before then is skipped.
void focus_later(GtkWidget* widget) {
    gobj::WeakRef<GtkWidget> weak(widget);
    gobj::idle_add([weak] {
        if (auto w = weak.lock()) gtk_widget_grab_focus(w.get());
        return false;
    });
}

}  // namespace dialogs
