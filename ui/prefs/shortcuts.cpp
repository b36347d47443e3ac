#include "ui/prefs/shortcuts.hpp"

// Placeholder until the page exists: an empty page.
AdwPreferencesPage* prefs::shortcuts::build_shortcuts_page(const app::StatePtr&) {
    return ADW_PREFERENCES_PAGE(adw_preferences_page_new());
}
