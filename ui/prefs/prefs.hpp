#pragma once
// The preferences window with its six pages, the toast routing of its pages
// and the menu button of its rows.

#include "ui/app/state.hpp"

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace prefs {

enum class PrefsPage : std::uint8_t {
    Folders = 0,
    Users = 1,
    Security = 2,
    Design = 3,
    Shortcuts = 4,
    About = 5,
};

struct RowMenuItem {
    std::string label;
    bool destructive = false;
    std::function<void()> activate;
};

// Opens the window for `parent` on `page`, or switches the open one there.
void open_preferences(GtkWindow* parent, const app::StatePtr& state, PrefsPage page);
AdwPreferencesPage* build_preferences_page(PrefsPage page, const app::StatePtr& state);
void show_prefs_toast(GtkWidget* widget, app::AppState& state, std::string_view text);
// A menu button whose popover lists the items; the popover is built when the
// menu first opens, so until then the button has none.
GtkWidget* row_menu_button(std::string_view tooltip, std::vector<RowMenuItem> items);

}  // namespace prefs
