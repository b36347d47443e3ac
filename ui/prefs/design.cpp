#include "ui/prefs/design.hpp"

// Placeholder until the page exists: an empty page.
AdwPreferencesPage* prefs::design::build_design_page(const app::StatePtr&) {
    return ADW_PREFERENCES_PAGE(adw_preferences_page_new());
}
