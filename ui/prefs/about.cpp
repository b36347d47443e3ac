#include "ui/prefs/about.hpp"

// Placeholder until the page exists: an empty page.
AdwPreferencesPage* prefs::build_about_page(const app::StatePtr&) {
    return ADW_PREFERENCES_PAGE(adw_preferences_page_new());
}
