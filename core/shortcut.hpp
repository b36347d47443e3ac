#pragma once
// Keyboard shortcuts as the settings store them ("Ctrl+Shift+C", "F9"): parsing
// into a record, the canonical text, key-name normalisation, matching a key
// event, and the search for settings that share one shortcut. No toolkit types:
// an event arrives as a key name and a packed modifier word.

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Settings;

namespace shortcut {

struct Shortcut {
    std::string key;  // normalised key name, or "+"
    bool ctrl = false;
    bool alt = false;
    bool shift = false;  // never set when the key is "%" or the double quote
    bool super = false;

    bool operator==(const Shortcut&) const = default;
};

// Bits of the packed modifier word a key event carries; other bits are ignored.
inline constexpr std::uint32_t MOD_CTRL = 1u << 0;
inline constexpr std::uint32_t MOD_ALT = 1u << 8;
inline constexpr std::uint32_t MOD_SHIFT = 1u << 16;
inline constexpr std::uint32_t MOD_SUPER = 1u << 24;

// The settings keys that hold shortcuts; this order is the order of the
// conflict search.
inline constexpr std::array<std::string_view, 14> SHORTCUT_KEYS = {
    "copy_shortcut",         "paste_shortcut",      "shortcut_toggle_left_sidebar",
    "shortcut_toggle_right_sidebar", "shortcut_fullscreen", "shortcut_toggle_headerbar",
    "shortcut_new_tab",      "shortcut_next_tab",   "shortcut_prev_tab",
    "shortcut_split_h",      "shortcut_split_v",    "shortcut_add_pane",
    "shortcut_sync_panes",   "shortcut_single_mode",
};

// The canonical key name ("enter" → "Return", "f05" → "F5", "a" → "A"), or
// nothing when the text is no key name.
std::optional<std::string> normalize_key_name(std::string_view text);

// The canonical name of a lower-case alias ("pageup" → "Page_Up"), or none.
std::optional<std::string_view> key_alias(std::string_view lower);

// The field of one of SHORTCUT_KEYS; null for any other name.
std::string Settings::*shortcut_field(std::string_view key);
// The text of one of SHORTCUT_KEYS; nothing for any other name.
std::optional<std::string> shortcut_setting_by_key(const Settings& settings, std::string_view key);

// InvalidShortcut carries the text exactly as passed in, blanks included.
CoreResult<Shortcut> parse_shortcut(std::string_view text);

std::string format_shortcut(const Shortcut& shortcut);

// "Label (Shortcut)" for menus and tooltips; an empty shortcut text means no
// shortcut, and the label then stands alone rather than before "()".
std::string with_shortcut(std::string_view label, std::string_view shortcut_text);

bool shortcut_key_matches(const Shortcut& shortcut, std::string_view event_key, std::uint32_t modifiers);
// The same for an event key that is already a canonical name (or "+").
bool shortcut_name_matches(const Shortcut& shortcut, std::string_view canonical_key, std::uint32_t modifiers);

// Pairs (earlier, later) of SHORTCUT_KEYS names whose texts parse to the same
// shortcut, ordered by the earlier name, then the later one.
std::vector<std::pair<std::string_view, std::string_view>> find_shortcut_conflicts(const Settings& settings);

}  // namespace shortcut
