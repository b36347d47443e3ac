#include "ui/prefs/prefs.hpp"

#include "ui/buttons.hpp"
#include "ui/dialogs/dialogs.hpp"

#include <string>

// Placeholder until the window exists: nothing opens.
void prefs::open_preferences(GtkWindow*, const app::StatePtr&, PrefsPage) {}

// Placeholder: an empty page, so a caller has something to place.
AdwPreferencesPage* prefs::build_preferences_page(PrefsPage, const app::StatePtr&) {
    return ADW_PREFERENCES_PAGE(adw_preferences_page_new());
}

// The routing exists already; the page-specific part comes with the window.
void prefs::show_prefs_toast(GtkWidget* widget, app::AppState& state, std::string_view text) {
    dialogs::show_toast(widget, state, text);
}

// Placeholder: the button without its popover, so no item runs.
GtkWidget* prefs::row_menu_button(std::string_view tooltip, std::vector<RowMenuItem>) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "view-more-symbolic");
    ui::set_icon_button_text(button, tooltip);
    return button;
}
