#include "ui/dialogs/routing.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/registry.hpp"

#include <adwaita.h>

namespace dialogs {

GtkWindow* visible_dialog(GtkWindow* window) {
    if (AdwPreferencesWindow* prefs = prefs::prefs_window_for(window)) {
        if (GtkWindow* shown = compat::visible_dialog(GTK_WINDOW(prefs))) return shown;
    }
    if (ADW_IS_APPLICATION_WINDOW(window) || ADW_IS_WINDOW(window)) return compat::visible_dialog(window);
    return nullptr;
}

void show_toast(GtkWidget* parent, app::AppState& state, std::string_view text) {
    // A widget other than a window is never the preferences window nor the
    // window it is open for.
    if (AdwPreferencesWindow* prefs = GTK_IS_WINDOW(parent) ? prefs::prefs_window_for(GTK_WINDOW(parent)) : nullptr) {
        adw_preferences_window_add_toast(prefs, markup::toast(text));
        return;
    }
    app::show_message(state, text);
}

}  // namespace dialogs
