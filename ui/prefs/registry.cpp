#include "ui/prefs/registry.hpp"

#include "ui/gobj.hpp"
#include "ui/markup.hpp"

#include <cstdint>

namespace prefs {

namespace {

// The last window registered, held weakly.
gobj::WeakRef<AdwPreferencesWindow>& registered() {
    thread_local gobj::WeakRef<AdwPreferencesWindow> window;
    return window;
}

// A window that has started to close is marked on itself: it may live on
// for a while, but counts as closed at once.
constexpr const char* CLOSING = "travena-prefs-closing";

void mark_closing(gpointer window) { g_object_set_data(G_OBJECT(window), CLOSING, GINT_TO_POINTER(1)); }

// The registered preferences window while it is open.
gobj::Ref<AdwPreferencesWindow> open_prefs() {
    auto window = registered().lock();
    if (!window || g_object_get_data(G_OBJECT(window.get()), CLOSING)) return {};
    return window;
}

bool prefs_belongs_to(AdwPreferencesWindow* prefs, gpointer window) {
    return static_cast<gpointer>(prefs) == window ||
           static_cast<gpointer>(gtk_window_get_transient_for(GTK_WINDOW(prefs))) == window;
}

}  // namespace

void register_prefs_window(AdwPreferencesWindow* window) {
    gobj::connect(window, "close-request", [](GtkWindow* w) -> gboolean {
        mark_closing(w);
        return FALSE;
    });
    gobj::connect(window, "destroy", [](GtkWidget* w) { mark_closing(w); });
    registered().set(window);
}

AdwPreferencesWindow* prefs_window_for(GtkWindow* window) {
    auto prefs = open_prefs();
    if (prefs && prefs_belongs_to(prefs.get(), window)) return prefs.get();
    return nullptr;
}

void store_prefs_size(GtkWindow* window, app::AppState& state) {
    // The default size follows the user's resizing and is in the units the
    // window opens with; the allocation leaves out the client-side
    // decoration, so storing it would shrink the window on every reopening.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    const bool usable = !gtk_window_is_maximized(window) && !gtk_window_is_fullscreen(window) &&
                        width >= PREFS_MIN_WIDTH && height >= PREFS_MIN_HEIGHT;
    const bool saved = usable && app::update_settings(
                                     state,
                                     [&](Settings& settings) {
                                         settings.prefs_width = static_cast<std::uint32_t>(width);
                                         settings.prefs_height = static_cast<std::uint32_t>(height);
                                     },
                                     {app::SettingsEvent::None, app::SettingsSave::Now});
    // Saved in any case, so a change made elsewhere is not left to a timer
    // that may never fire.
    if (!saved) app::save_settings_now(state);
}

void close_preferences(app::AppState& state) {
    auto prefs = open_prefs();
    if (!prefs) return;
    auto* w = GTK_WINDOW(prefs.get());
    store_prefs_size(w, state);
    mark_closing(w);
    gtk_window_destroy(w);
}

void show_prefs_toast(GtkWidget* widget, app::AppState& state, std::string_view text) {
    GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
    // A window that is closing would swallow the toast: the main window
    // shows it instead.
    if (root && ADW_IS_PREFERENCES_WINDOW(root) &&
        prefs::prefs_window_for(GTK_WINDOW(root)) == ADW_PREFERENCES_WINDOW(root)) {
        adw_preferences_window_add_toast(ADW_PREFERENCES_WINDOW(root), markup::toast(text));
        return;
    }
    app::show_message(state, text);
}

}  // namespace prefs
