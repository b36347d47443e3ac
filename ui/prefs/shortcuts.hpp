#pragma once
// The shortcut texts with their key recorder.

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include "core/keymap.hpp"

#include <adwaita.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Settings;

namespace prefs::shortcuts {

struct ShortcutLabel {
    std::string_view key;
    std::string_view title;
    std::string_view subtitle;
};
// The 14 shortcut rows of the page, in the page's order.
extern const std::array<ShortcutLabel, 14> SHORTCUT_LABELS;

using keymap::SPLIT_ARROW_CHOICES;
using keymap::TAB_ARROW_CHOICES;
using keymap::TAB_MODIFIER_CHOICES;
struct NewTabAction {
    std::string_view label;
    std::string_view value;
};
inline constexpr std::array<NewTabAction, 3> NEW_TAB_ACTIONS = {{
    {"Neuem Tab", "tab"},
    {"Split nebeneinander", "split_h"},
    {"Split untereinander", "split_v"},
}};

// Held by a row's two buttons and by a recorder opened from the row.
struct ShortcutRowState {
    gobj::WeakRef<GtkButton> value_button;
    gobj::WeakRef<GtkButton> reset_button;
    app::StatePtr state;
    std::string_view key;
};
using ShortcutRowPtr = std::shared_ptr<ShortcutRowState>;

AdwPreferencesPage* build_shortcuts_page(const app::StatePtr& state);
AdwActionRow* shortcut_row(const app::StatePtr& state, std::string_view key);

// The key's title; the key itself when it has no row.
std::string shortcut_title(std::string_view key);
// Empty for a key that is not one of the 14.
std::string shortcut_value(const Settings& settings, std::string_view key);
// A key that is not one of the 14 changes nothing.
void set_shortcut_value(Settings& settings, std::string_view key, std::string text);

// The stored canonical text, or the message for the user. A key whose
// default is empty (next and previous tab) can be given the empty text,
// which switches the shortcut off.
std::expected<std::string, std::string> apply_shortcut(const app::StatePtr& state, std::string_view key,
                                                       std::string_view text);
void update_shortcut_button(const ShortcutRowState& row);

void reset_shortcut(GtkButton* button, const ShortcutRowPtr& row);
void on_tab_modifier_selected(AdwComboRow* row, const app::StatePtr& state);
void on_tab_arrow_modifier_selected(AdwComboRow* row, const app::StatePtr& state);
void on_split_arrow_modifier_selected(AdwComboRow* row, const app::StatePtr& state);
void on_new_tab_action_selected(const app::StatePtr& state, std::uint32_t position);
void on_app_shortcuts_in_terminal_toggled(const app::StatePtr& state, bool active);
void on_copy_on_select_toggled(const app::StatePtr& state, bool active);

// The recorder.
void on_shortcut_button_clicked(GtkButton* button, const ShortcutRowPtr& row);
void open_recorder(GtkWindow* parent, const app::StatePtr& state, std::string_view key, const ShortcutRowPtr& row);
std::optional<std::string> shortcut_text_for_event(guint keyval, GdkModifierType state);

}  // namespace prefs::shortcuts
