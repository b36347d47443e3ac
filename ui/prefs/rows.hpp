#pragma once
// The rows every preferences page is made of, one call each, so all pages
// look and behave alike. They know nothing of settings: the callback decides
// what a change means (usually app::setting_setter of one field).
//
// Each builder sets the initial value before it connects the callback, so
// building a page never calls a callback and never writes a setting; every
// later change calls it, whether the user or code made it. The result is a
// new floating widget for the caller's container. Titles and subtitles are
// shown as plain text, never read as markup, so a "&" or a user's name
// shows as typed; an empty subtitle means the row has none.

#include "ui/compat/rows.hpp"

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace prefs {

TravenaSwitchRow* switch_row(const char* name, std::string_view title, std::string_view subtitle, bool initial,
                             std::function<void(bool)> changed);

TravenaSpinRow* spin_row(const char* name, std::string_view title, std::string_view subtitle, double initial,
                         double min, double max, double step, std::uint32_t digits,
                         std::function<void(double)> changed);

// The callback receives the raw "selected" position, GTK_INVALID_LIST_POSITION
// when nothing is selected.
AdwComboRow* combo_row(const char* name, std::string_view title, std::string_view subtitle,
                       const std::vector<std::string>& items, std::uint32_t initial,
                       std::function<void(std::uint32_t)> changed);

// A flat icon-only button for a row's suffix; the tooltip is also its
// accessible label.
GtkButton* icon_button(const char* icon_name, std::string_view tooltip, std::function<void()> clicked);

struct RowMenuItem {
    std::string label;
    bool destructive = false;
    std::function<void()> activate;
};

// A menu button whose popover lists the items; the popover is built when the
// menu first opens, so until then the button has none.
GtkWidget* row_menu_button(std::string_view tooltip, std::vector<RowMenuItem> items);

}  // namespace prefs
