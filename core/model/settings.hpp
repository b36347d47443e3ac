/*
 * Holds every user preference with its default value, taken from the member initialisers, plus the
 * unknown keys of settings.json that are kept so they can be written back. The model functions
 * give the default record and convert CursorShape to and from its text name. The defaulted
 * equality compares every member, the extras included, so two records are equal only when they
 * would write back the same keys and values.
 */
#pragma once
// The user's preferences as persisted in settings.json.

#include "base/secret.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Stored in one byte. parse_cursor_shape and cursor_shape_name convert between these values and
// their text form in settings.json.
enum class CursorShape : std::uint8_t { BLOCK, MSDOS, IBEAM, UNDERLINE };

struct Settings {
    std::string font_family = "IosevkaTerm Nerd Font";
    std::uint32_t font_size = 12;
    std::uint32_t padding = 16;
    double line_height = 1.2;
    std::string theme_name = "Catppuccin Macchiato";
    bool cursor_blink = true;
    CursorShape cursor_shape = CursorShape::BLOCK;
    bool utf8_support = true;
    // This field and the other shortcut text fields are the fourteen listed in
    // shortcut::SHORTCUT_KEYS, in which order shortcut_field maps them. parse_shortcut reads their
    // text; text it rejects counts as no shortcut in the conflict search.
    std::string copy_shortcut = "Ctrl+Shift+C";
    std::string paste_shortcut = "Ctrl+Shift+V";
    bool copy_on_select = false;
    bool sidebar_visible = true;
    std::uint32_t sidebar_width = 280;
    std::uint32_t sidebar_font_size = 12;
    bool tabs_sidebar_right = false;
    std::string tabs_position = "top";
    std::uint32_t right_sidebar_width = 220;
    bool show_scrollbar = true;
    bool show_user_host_in_sidebar = false;
    std::string default_user;
    bool require_startup_password = false;
    // Empty unless a value was set or loaded.
    SecretString startup_password;  // legacy plaintext start password
    std::string vault_path;
    std::uint32_t vault_timeout_minutes = 15;
    std::vector<std::string> collapsed_folders;
    std::string shortcut_toggle_left_sidebar = "F9";
    std::string shortcut_toggle_right_sidebar = "Ctrl+Shift+B";
    std::string shortcut_fullscreen = "Alt+Return";
    std::string shortcut_toggle_headerbar = "Ctrl+Shift+H";
    std::string shortcut_new_tab = "Ctrl+Shift+N";
    std::string tab_modifier = "Alt";
    bool ctrl_arrow_tab_navigation = true;
    std::string tab_arrow_modifier = "Ctrl";
    // Empty by default, unlike the other shortcut fields. parse_shortcut rejects empty text, so
    // find_shortcut_conflicts skips this field and shortcut_prev_tab until they are set.
    std::string shortcut_next_tab;
    std::string shortcut_prev_tab;
    bool app_shortcuts_in_terminal = false;
    // parse_shortcut treats "%" and the double quote as implying Shift, so the default split
    // shortcuts never carry a Shift flag, and format_shortcut never writes "Shift+" for them.
    std::string shortcut_split_h = "Ctrl+%";
    std::string shortcut_split_v = "Ctrl+\"";
    std::string split_arrow_modifier = "Shift";
    std::string shortcut_add_pane = "Ctrl+Shift+T";
    std::string shortcut_sync_panes = "Ctrl+Shift+A";
    std::string shortcut_single_mode = "Ctrl+Shift+U";
    std::string new_tab_shortcut_action = "tab";
    bool pane_focus_border = true;
    std::string pane_focus_color;
    bool show_folder_user_in_sidebar = true;
    std::vector<std::string> prefs_collapsed_folders;
    std::uint32_t prefs_width = 760;
    std::uint32_t prefs_height = 640;
    std::string font_weight = "regular";
    double cell_width = 1.0;
    double background_opacity = 0.98;
    bool background_blur = true;
    double inactive_pane_dim = 0.85;
    bool cursor_pulse = false;
    bool show_statusbar = true;

    // Keys of settings.json this program does not know, kept and written back
    // in byte-wise key order. Each value is held as its compact JSON text, so
    // that this header stays free of the JSON library.
    std::map<std::string, std::string> extras;

    // Member-wise comparison in declaration order. It needs SecretString and the map of extras to
    // be comparable.
    bool operator==(const Settings&) const = default;
};

namespace model {
Settings settings_default();
std::optional<CursorShape> parse_cursor_shape(std::string_view text);
std::string_view cursor_shape_name(CursorShape shape);
}  // namespace model

// Equality whose running time depends only on the lengths.
bool constant_time_str_eq(std::string_view a, std::string_view b);
