#pragma once
// What the key path reads of the settings, parsed once when they change: the
// window's shortcuts as records, the modifier choices as modifier words, the
// chooser's form, and the terminal's clipboard keys. A key press then
// compares numbers and short names and copies nothing of the settings. No
// toolkit types: modifiers are the packed words of core/shortcut.hpp.

#include "core/shortcut.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct Settings;

namespace keymap {

inline constexpr std::uint32_t MOD_ALL =
    shortcut::MOD_CTRL | shortcut::MOD_ALT | shortcut::MOD_SHIFT | shortcut::MOD_SUPER;

// The choice that switches an arrow navigation off.
inline constexpr std::string_view OFF = "Deaktiviert";

// The choices the preferences offer, in their order.
inline constexpr std::array<std::string_view, 6> TAB_MODIFIER_CHOICES = {"Alt",      "Ctrl",       "Super",
                                                                         "Ctrl+Alt", "Ctrl+Shift", "Alt+Shift"};
inline constexpr std::array<std::string_view, 5> TAB_ARROW_CHOICES = {"Ctrl", "Shift", "Alt", "Ctrl+Shift", OFF};
inline constexpr std::array<std::string_view, 6> SPLIT_ARROW_CHOICES = {"Shift",      "Alt",       "Ctrl",
                                                                        "Ctrl+Shift", "Alt+Shift", OFF};

// The window's shortcut settings, in the order the dispatch tries them.
enum class Action : std::uint8_t {
    Fullscreen,
    ToggleHeaderbar,
    ToggleRightSidebar,
    ToggleLeftSidebar,
    NextTab,
    PrevTab,
    NewTab,
    SplitH,
    SplitV,
    AddPane,
    SyncPanes,
    SingleMode,
};
inline constexpr std::size_t ACTION_COUNT = 12;

// The modifier words an arrow navigation accepts; none when it is off.
struct ModifierSet {
    std::array<std::uint32_t, 2> words{};
    std::uint8_t count = 0;

    // Exactly one of the words: other modifiers held as well do not count.
    bool held(std::uint32_t modifiers) const {
        for (std::uint8_t i = 0; i < count; ++i)
            if ((modifiers & MOD_ALL) == words[i]) return true;
        return false;
    }
};

enum class NewTabForm : std::uint8_t { Tab, SplitSideBySide, SplitStacked };

// Ctrl+Shift+C and Ctrl+Shift+V always work; the setting adds a second key.
enum class ClipboardKey : std::uint8_t { CtrlShiftOnly, AlsoCtrlAlt, AlsoCtrl };

struct ClipboardKeys {
    ClipboardKey copy = ClipboardKey::CtrlShiftOnly;
    ClipboardKey paste = ClipboardKey::CtrlShiftOnly;
    bool copy_on_select = false;
};

struct Keymap {
    // None where the text does not parse (an empty text among them).
    std::array<std::optional<shortcut::Shortcut>, ACTION_COUNT> shortcuts;
    std::uint32_t tab_modifier = 0;
    ModifierSet tab_arrows;
    ModifierSet split_arrows;
    NewTabForm new_tab_form = NewTabForm::Tab;
    bool app_shortcuts_in_terminal = false;
    ClipboardKeys clipboard;

    const std::optional<shortcut::Shortcut>& operator[](Action action) const {
        return shortcuts[static_cast<std::size_t>(action)];
    }
};

Keymap compile(const Settings& settings);
ClipboardKeys clipboard_keys(const Settings& settings);

// The modifier word of a text such as "Ctrl+Alt": every modifier named
// anywhere in it, case-insensitive ("control", "mod1" and "win" too).
std::uint32_t modifier_word(std::string_view text);
// The arrow choices; an unknown text gets the default of its setting.
ModifierSet tab_arrow_modifiers(bool enabled, std::string_view choice);
ModifierSet split_arrow_modifiers(std::string_view choice);

}  // namespace keymap
