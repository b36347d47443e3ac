/*
 * Compiles the shortcut settings into a Keymap. Each action's text is parsed into a shortcut,
 * modifier choices become bit words or sets of alternatives, and the clipboard and new-tab choices
 * become enums. compile is the entry point; the other public functions each map one setting and
 * can also be called alone. Anything unparseable or unknown maps to a fixed default rather than
 * failing.
 */
#include "core/keymap.hpp"

#include "core/model/settings.hpp"

#include <glib.h>

#include <string>

namespace keymap {

namespace {

using shortcut::MOD_ALT;
using shortcut::MOD_CTRL;
using shortcut::MOD_SHIFT;
using shortcut::MOD_SUPER;

// A ModifierSet holds up to two alternative modifier words and how many of them are in use; one()
// leaves the second word zero.
ModifierSet one(std::uint32_t word) { return ModifierSet{{word, 0}, 1}; }
ModifierSet either(std::uint32_t first, std::uint32_t second) { return ModifierSet{{first, second}, 2}; }

// Exact, case-sensitive match: for copy, "Ctrl+Alt+C" gives AlsoCtrlAlt, "Ctrl+C" gives AlsoCtrl,
// and any other text gives CtrlShiftOnly.
ClipboardKey clipboard_key(std::string_view text, std::string_view with_alt, std::string_view with_ctrl) {
    if (text == with_alt) return ClipboardKey::AlsoCtrlAlt;
    if (text == with_ctrl) return ClipboardKey::AlsoCtrl;
    return ClipboardKey::CtrlShiftOnly;
}

// A failed parse leaves that one action without a shortcut instead of failing the whole compile.
std::optional<shortcut::Shortcut> parsed(const std::string& text) {
    auto result = shortcut::parse_shortcut(text);
    if (!result) return std::nullopt;
    return std::move(*result);
}

}  // namespace

std::uint32_t modifier_word(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    // Substring search on the lower-cased text: "Ctrl+Shift" sets CTRL and SHIFT, and any text
    // containing "win", such as "Window", sets SUPER.
    auto has = [&lower](std::string_view word) { return lower.find(word) != std::string::npos; };
    std::uint32_t word = 0;
    if (has("ctrl") || has("control")) word |= MOD_CTRL;
    if (has("alt") || has("mod1")) word |= MOD_ALT;
    if (has("shift")) word |= MOD_SHIFT;
    if (has("super") || has("win")) word |= MOD_SUPER;
    return word;
}

ModifierSet tab_arrow_modifiers(bool enabled, std::string_view choice) {
    // An unknown choice falls back to Ctrl, the same as "Ctrl".
    if (!enabled || choice == OFF) return {};
    if (choice == "Alt") return one(MOD_ALT);
    if (choice == "Ctrl") return one(MOD_CTRL);
    if (choice == "Shift") return one(MOD_SHIFT);
    if (choice == "Ctrl+Shift") return one(MOD_CTRL | MOD_SHIFT);
    return one(MOD_CTRL);
}

ModifierSet split_arrow_modifiers(std::string_view choice) {
    if (choice == OFF) return {};
    if (choice == "Alt") return one(MOD_ALT);
    if (choice == "Ctrl") return one(MOD_CTRL);
    // "Shift" accepts either Shift or Alt. An unknown choice accepts Alt or Ctrl+Shift.
    if (choice == "Shift") return either(MOD_SHIFT, MOD_ALT);
    if (choice == "Alt+Shift") return one(MOD_ALT | MOD_SHIFT);
    if (choice == "Ctrl+Shift") return one(MOD_CTRL | MOD_SHIFT);
    return either(MOD_ALT, MOD_CTRL | MOD_SHIFT);
}

ClipboardKeys clipboard_keys(const Settings& s) {
    return ClipboardKeys{clipboard_key(s.copy_shortcut, "Ctrl+Alt+C", "Ctrl+C"),
                         clipboard_key(s.paste_shortcut, "Ctrl+Alt+V", "Ctrl+V"), s.copy_on_select};
}

Keymap compile(const Settings& s) {
    Keymap k;
    // The order must match the action indices of Keymap::shortcuts; the static_assert checks only
    // the count, not the order.
    const std::string* texts[] = {
        &s.shortcut_fullscreen, &s.shortcut_toggle_headerbar, &s.shortcut_toggle_right_sidebar,
        &s.shortcut_toggle_left_sidebar, &s.shortcut_next_tab, &s.shortcut_prev_tab,
        &s.shortcut_new_tab, &s.shortcut_split_h, &s.shortcut_split_v,
        &s.shortcut_add_pane, &s.shortcut_sync_panes, &s.shortcut_single_mode,
    };
    static_assert(std::size(texts) == ACTION_COUNT);
    for (std::size_t i = 0; i < ACTION_COUNT; ++i) k.shortcuts[i] = parsed(*texts[i]);
    k.tab_modifier = modifier_word(s.tab_modifier);
    k.tab_arrows = tab_arrow_modifiers(s.ctrl_arrow_tab_navigation, s.tab_arrow_modifier);
    k.split_arrows = split_arrow_modifiers(s.split_arrow_modifier);
    // Any value other than "split_h" or "split_v" opens a plain tab.
    k.new_tab_form = s.new_tab_shortcut_action == "split_h"   ? NewTabForm::SplitSideBySide
                     : s.new_tab_shortcut_action == "split_v" ? NewTabForm::SplitStacked
                                                              : NewTabForm::Tab;
    k.app_shortcuts_in_terminal = s.app_shortcuts_in_terminal;
    k.clipboard = clipboard_keys(s);
    return k;
}

}  // namespace keymap
