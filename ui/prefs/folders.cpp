#include "ui/prefs/folders.hpp"

// Placeholder until the page exists: an empty page.
AdwPreferencesPage* prefs::folders::build_folders_page(const app::StatePtr&) {
    return ADW_PREFERENCES_PAGE(adw_preferences_page_new());
}
