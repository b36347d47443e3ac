#include "ui/prefs/users.hpp"

// Placeholder until the page exists: an empty page.
AdwPreferencesPage* prefs::users::build_users_page(const app::StatePtr&) {
    return ADW_PREFERENCES_PAGE(adw_preferences_page_new());
}
