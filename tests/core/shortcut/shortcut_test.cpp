#include "core/model/settings.hpp"
#include "core/shortcut.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace shortcut;

struct ParseCase {
    std::string text;
    std::optional<std::string> formatted;  // none: the text is invalid
};

// Catches grammar faults: modifier words and their duplicates, the plus key,
// aliases, function-key numbers, the implied Shift of "%" and '"', and the
// characters a multi-character key name may hold.
TEST(Shortcut, ParsesAndFormatsCanonically) {
    const ParseCase cases[] = {
        {"  ctrl + shift + c  ", "Ctrl+Shift+C"},
        {"control+shift+c", "Ctrl+Shift+C"},
        {"win+alt+f5", "Alt+Super+F5"},
        {"Meta+x", "Super+X"},
        {"Ctrl++", "Ctrl++"},
        {"+", std::nullopt},
        {"++", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl + +", std::nullopt},
        {"Ctrl++A", std::nullopt},
        {"+A", std::nullopt},
        {"Ctrl+Ctrl+A", std::nullopt},
        {"Ctrl+Control+A", std::nullopt},
        {"Win+Super+A", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Ctrl+Shift+%", "Ctrl+%"},
        {"Ctrl+Shift+\"", "Ctrl+\""},
        {"Alt+Return", "Alt+Return"},
        {"alt+enter", "Alt+Return"},
        {"Ctrl+esc", "Ctrl+Escape"},
        {"shift+backspace", "Shift+BackSpace"},
        {"Ctrl+pageup", "Ctrl+Page_Up"},
        {"Ctrl+PAGE_DOWN", "Ctrl+Page_Down"},
        {"ctrl+space", "Ctrl+space"},
        {"f9", "F9"},
        {"F9", "F9"},
        {"f05", "F5"},
        {"f+5", std::nullopt},  // "+" splits the text before the key name is read
        {"f24", "F24"},
        {"f0", "F0"},
        {"f25", "F25"},
        {"f256", "F256"},
        {"f-1", std::nullopt},
        {"Ctrl+-", "Ctrl+-"},
        {"Ctrl+page-up", std::nullopt},
        {"kp_add", "Kp_add"},
        {"KP_Add", "KP_Add"},
        {"Ctrl+a", "Ctrl+A"},
        {"Alt+ß", "Alt+SS"},
        {"Alt+é", "Alt+É"},
        {"Ctrl+1", "Ctrl+1"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        if (!c.formatted) {
            EXPECT_FALSE(parsed) << "'" << c.text << "' parsed as " << format_shortcut(*parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << "'" << c.text << "'";
        EXPECT_EQ(format_shortcut(*parsed), *c.formatted) << "'" << c.text << "'";
        // The canonical text must read back to the same record.
        auto again = parse_shortcut(*c.formatted);
        ASSERT_TRUE(again) << *c.formatted;
        EXPECT_EQ(*again, *parsed) << *c.formatted;
    }
}

// Catches an error that carries the trimmed text instead of the text as typed.
TEST(Shortcut, ErrorCarriesTheTextAsEntered) {
    auto parsed = parse_shortcut("  Hyper+A ");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), CoreError::InvalidShortcut("  Hyper+A "));
}

// Catches a Shift flag kept on "%", and a plus key that is not "+".
TEST(Shortcut, ParsedRecords) {
    auto percent = parse_shortcut("Ctrl+Shift+%");
    ASSERT_TRUE(percent);
    EXPECT_EQ(*percent, (Shortcut{"%", true, false, false, false}));
    auto plus = parse_shortcut("Ctrl++");
    ASSERT_TRUE(plus);
    EXPECT_EQ(*plus, (Shortcut{"+", true, false, false, false}));
    EXPECT_EQ(parse_shortcut("alt+enter"), parse_shortcut("Alt+Return"));
    EXPECT_EQ(parse_shortcut("Ctrl+a"), parse_shortcut("Ctrl+A"));
}

struct NormalizeCase {
    std::string text;
    std::optional<std::string> name;
};

// Catches alias and case faults in the key names an event or a setting uses.
TEST(Shortcut, NormalizesKeyNames) {
    const NormalizeCase cases[] = {
        {"a", "A"},
        {" q ", "Q"},
        {"%", "%"},
        {"7", "7"},
        {"ª", "ª"},
        {"ß", "SS"},
        {"return", "Return"},
        {"Enter", "Return"},
        {"TAB", "Tab"},
        {"del", "Delete"},
        {"ins", "Insert"},
        {"Page_Up", "Page_Up"},
        {"f1", "F1"},
        {"F010", "F10"},
        {"f+5", "F5"},
        {"plus", "Plus"},
        {"KP_Enter", "KP_Enter"},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"a b", std::nullopt},
        {"page-up", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_key_name(c.text), c.name) << "'" << c.text << "'";
}

struct MatchCase {
    std::string shortcut;
    std::string event_key;
    std::uint32_t modifiers;
    bool matches;
};

// Catches modifier comparisons that ignore a flag, read the wrong bit, or
// demand Shift for the keys that imply it.
TEST(Shortcut, MatchesKeyEvents) {
    const MatchCase cases[] = {
        {"Ctrl+Shift+%", "%", MOD_CTRL, true},
        {"Ctrl+Shift+%", "%", MOD_CTRL | MOD_SHIFT, true},
        {"Ctrl+%", "%", 0, false},
        {"Ctrl+%", "%", MOD_CTRL | MOD_ALT, false},
        {"Ctrl+\"", "\"", MOD_CTRL | MOD_SHIFT, true},
        {"Ctrl+A", "a", MOD_CTRL, true},
        {"Ctrl+A", "a", MOD_CTRL | MOD_SHIFT, false},
        {"Ctrl+Shift+C", "C", MOD_CTRL | MOD_SHIFT, true},
        {"Ctrl+Shift+C", "c", MOD_CTRL, false},
        {"Alt+Return", "Return", MOD_ALT, true},
        {"Alt+Return", "KP_Enter", MOD_ALT, false},
        {"F9", "F9", 0, true},
        {"F9", "F9", 0x2 | 0x4000000, true},  // bits outside the four modifiers
        {"F9", "F9", MOD_SUPER, false},
        {"Super+A", "a", MOD_SUPER, true},
        {"Super+A", "a", MOD_SUPER | MOD_CTRL, false},
        {"Ctrl++", "+", MOD_CTRL, true},
        {"Ctrl+Page_Up", "Page_Up", MOD_CTRL, true},
        {"Ctrl+Page_Up", "page-up", MOD_CTRL, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.shortcut);
        ASSERT_TRUE(parsed) << c.shortcut;
        EXPECT_EQ(shortcut_key_matches(*parsed, c.event_key, c.modifiers), c.matches)
            << c.shortcut << " / " << c.event_key << " / " << std::hex << c.modifiers;
    }
}

// Catches a key name wired to the wrong settings field.
TEST(Shortcut, SettingByKeyReadsEachField) {
    Settings settings = model::settings_default();
    settings.copy_shortcut = "copy_shortcut";
    settings.paste_shortcut = "paste_shortcut";
    settings.shortcut_toggle_left_sidebar = "shortcut_toggle_left_sidebar";
    settings.shortcut_toggle_right_sidebar = "shortcut_toggle_right_sidebar";
    settings.shortcut_fullscreen = "shortcut_fullscreen";
    settings.shortcut_toggle_headerbar = "shortcut_toggle_headerbar";
    settings.shortcut_new_tab = "shortcut_new_tab";
    settings.shortcut_next_tab = "shortcut_next_tab";
    settings.shortcut_prev_tab = "shortcut_prev_tab";
    settings.shortcut_split_h = "shortcut_split_h";
    settings.shortcut_split_v = "shortcut_split_v";
    settings.shortcut_add_pane = "shortcut_add_pane";
    settings.shortcut_sync_panes = "shortcut_sync_panes";
    settings.shortcut_single_mode = "shortcut_single_mode";
    for (std::string_view key : SHORTCUT_KEYS) EXPECT_EQ(shortcut_setting_by_key(settings, key), std::string(key));
    EXPECT_EQ(shortcut_setting_by_key(settings, "tab_modifier"), std::nullopt);
}

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Catches a conflict search that compares texts instead of parsed shortcuts,
// lets empty or invalid texts collide, or reports pairs out of order.
TEST(Shortcut, FindsConflicts) {
    Settings settings = model::settings_default();
    EXPECT_EQ(find_shortcut_conflicts(settings), Pairs{});

    settings.copy_shortcut = "ctrl + shift + t";  // same as the default add-pane shortcut
    EXPECT_EQ(find_shortcut_conflicts(settings), (Pairs{{"copy_shortcut", "shortcut_add_pane"}}));

    settings = model::settings_default();
    settings.shortcut_new_tab = "F5";
    settings.shortcut_next_tab = "f05";
    settings.shortcut_prev_tab = "F5";
    settings.shortcut_split_v = "Ctrl+Shift+%";  // equals the default split_h "Ctrl+%"
    EXPECT_EQ(find_shortcut_conflicts(settings), (Pairs{{"shortcut_new_tab", "shortcut_next_tab"},
                                                        {"shortcut_new_tab", "shortcut_prev_tab"},
                                                        {"shortcut_next_tab", "shortcut_prev_tab"},
                                                        {"shortcut_split_h", "shortcut_split_v"}}));

    settings = model::settings_default();
    settings.shortcut_next_tab = "Hyper+A";
    settings.shortcut_prev_tab = "Hyper+A";
    settings.shortcut_new_tab = "   ";
    EXPECT_EQ(find_shortcut_conflicts(settings), Pairs{});
}

}  // namespace
