#include "ui/markup.hpp"

#include "ui/gobj.hpp"

namespace markup {

std::string escape(std::string_view text) {
    return gobj::take_string(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
}

AdwToast* toast(std::string_view text) { return adw_toast_new(escape(text).c_str()); }

void plain_row(AdwPreferencesRow* row) { adw_preferences_row_set_use_markup(row, FALSE); }

void set_group_description(AdwPreferencesGroup* group, std::string_view text) {
    adw_preferences_group_set_description(group, escape(text).c_str());
}

void set_tab_tooltip(AdwTabPage* page, std::string_view text) {
    adw_tab_page_set_tooltip(page, escape(text).c_str());
}

}  // namespace markup
