/*
 * Turns key presses into window commands and registers the row-menu actions that take a text
 * parameter. on_key_pressed ignores keys while the application is locked, stamps activity and
 * hands a held copy of the current keymap to dispatch. dispatch packs the modifiers into one word
 * and names the key once through EventKey, then tries its rules in a fixed order, and the first
 * rule that applies consumes the key. A key's name comes either from a fast path that writes ASCII
 * names into a fixed buffer, or from a general path through key_name_for_keyval and
 * shortcut::normalize_key_name. register_window_actions ties nine string-parameter actions to
 * handlers that open connections, dialogs or confirmations.
 */
#include "ui/window/keys.hpp"

#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/folder.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/gtypes.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/terminal/terminal.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/chrome.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/dnd.hpp"
#include "ui/window/main_window_record.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"
#include "ui/window/zen.hpp"

#include "core/keymap.hpp"
#include "core/shortcut.hpp"

#include <vte/vte.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

namespace window {

namespace {

using keymap::Action;
using shortcut::MOD_ALT;
using shortcut::MOD_CTRL;
using shortcut::MOD_SHIFT;
using shortcut::MOD_SUPER;

// Caps Lock, Meta, Hyper and the pointer buttons take no part.
std::uint32_t packed_modifiers(GdkModifierType state) {
    // Each GDK modifier that the shortcut module knows sets its own bit, so Ctrl+Shift gives
    // MOD_CTRL | MOD_SHIFT whether or not Caps Lock is on.
    std::uint32_t word = 0;
    if (state & GDK_CONTROL_MASK) word |= MOD_CTRL;
    if (state & GDK_ALT_MASK) word |= MOD_ALT;
    if (state & GDK_SHIFT_MASK) word |= MOD_SHIFT;
    if (state & GDK_SUPER_MASK) word |= MOD_SUPER;
    return word;
}

// Bits outside keymap::MOD_ALL are masked off before comparing, and every other bit must equal
// `wanted`: exactly(MOD_CTRL | MOD_SHIFT, MOD_CTRL) is false.
bool exactly(std::uint32_t mods, std::uint32_t wanted) { return (mods & keymap::MOD_ALL) == wanted; }

std::optional<unsigned> top_row_digit(guint keyval) {
    // GDK_KEY_0 to GDK_KEY_9 are contiguous, so subtracting gives the digit: GDK_KEY_7 gives 7.
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return keyval - GDK_KEY_0;
    return std::nullopt;
}

std::optional<unsigned> digit_of(guint keyval) {
    // Keypad digits are tried first, then the top row. Both ranges are contiguous, so GDK_KEY_KP_3
    // gives 3.
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return keyval - GDK_KEY_KP_0;
    return top_row_digit(keyval);
}

// g_ascii_isalnum accepts only ASCII letters and digits, so any byte outside ASCII sends the whole
// name to the general path.
bool ascii_name_char(char c) { return g_ascii_isalnum(c) || c == '_'; }

// The canonical name of a key whose name GDK gives in ASCII letters, digits
// and underscores, as shortcut::normalize_key_name makes it, written into
// `out`; false when it does not fit. The aliases and the F-keys are the only
// names that change beyond their first letter.
bool canonical_ascii_name(std::string_view name, std::span<char> out, std::size_t& length) {
    // A first letter i is upper-cased by the locale (Turkish makes it İ).
    if (name.empty() || name.size() >= out.size() || name.front() == 'i' ||
        !std::ranges::all_of(name, ascii_name_char))
        return false;
    // A one-character name is only upper-cased: "a" becomes "A".
    if (name.size() == 1) {
        out[0] = g_ascii_toupper(name[0]);
        length = 1;
        return true;
    }
    // A lower-cased copy serves the alias lookup and the F-key test. Names of 32 bytes or more are
    // refused here and take the general path.
    char lower[32];
    if (name.size() >= sizeof lower) return false;
    for (std::size_t i = 0; i < name.size(); ++i) lower[i] = g_ascii_tolower(name[i]);
    // An alias replaces the whole name with the spelling shortcut::key_alias gives, provided that
    // spelling fits in `out`.
    if (auto alias = shortcut::key_alias(std::string_view(lower, name.size()))) {
        if (alias->size() >= out.size()) return false;
        std::ranges::copy(*alias, out.begin());
        length = alias->size();
        return true;
    }
    // "F" followed only by digits is read as a number. The loop stops once the number passes 255,
    // so a long run of digits cannot overflow. "f07" gives 7 and is written "F7". "f30" gives 30,
    // which is outside 1 to 24, so it falls through and is kept as "F30".
    if (lower[0] == 'f' && std::all_of(lower + 1, lower + name.size(), [](char c) { return g_ascii_isdigit(c); })) {
        unsigned number = 0;
        for (std::size_t i = 1; i < name.size() && number <= 255; ++i)
            number = number * 10 + static_cast<unsigned>(lower[i] - '0');
        if (number >= 1 && number <= 24) {
            const int written = g_snprintf(out.data(), out.size(), "F%u", number);
            length = static_cast<std::size_t>(written);
            return true;
        }
    }
    // Any other name keeps its spelling and only its first letter is raised: "xyz" becomes "Xyz".
    std::ranges::copy(name, out.begin());
    out[0] = g_ascii_toupper(out[0]);
    length = name.size();
    return true;
}

// The canonical name of an event's key, found once per key press. The keys
// that have an ASCII name get it without the heap; the rest (letters beyond
// ASCII, whose upper case depends on the locale, and the Turkish-cased i)
// take the general way.
class EventKey {
public:
    // The two Enter forms and Shift's ISO_Left_Tab get fixed names first. A printable ASCII
    // character other than 'i' becomes one upper-cased character in buffer_, so 'a' gives "A" and
    // '+' gives "+". Keys with no character, control characters and whitespace try GDK's keyval
    // name through canonical_ascii_name. Everything left goes through the general path.
    explicit EventKey(guint keyval) {
        if (terminal::is_enter(keyval)) {
            name_ = "Return";
            return;
        }
        if (keyval == GDK_KEY_ISO_Left_Tab) {
            name_ = "Tab";
            return;
        }
        const gunichar c = gdk_keyval_to_unicode(keyval);
        // Because the test is c > 0x20, a space fails here and is named by its GDK keyval name
        // below.
        if (c > 0x20 && c < 0x7f && c != 'i') {
            buffer_[0] = g_ascii_toupper(static_cast<char>(c));
            name_ = std::string_view(buffer_.data(), 1);
            return;
        }
        // These keys have no printable character of their own, so the name comes from GDK's keyval
        // name.
        if (c == 0 || c < 0x20 || (c >= 0x7f && c <= 0x9f) || g_unichar_isspace(c)) {
            const char* gdk_name = gdk_keyval_name(keyval);
            std::size_t length = 0;
            if (gdk_name && canonical_ascii_name(gdk_name, buffer_, length)) {
                name_ = std::string_view(buffer_.data(), length);
                return;
            }
        }
        // This path serves letters beyond ASCII, 'i', and any name canonical_ascii_name refused.
        // The result lives in general_.
        const std::string event_name = window::key_name_for_keyval(keyval);
        if (auto canonical = shortcut::normalize_key_name(event_name)) {
            general_ = std::move(*canonical);
            name_ = general_;
        } else if (event_name == "+") {
            name_ = "+";
        } else {
            // No shortcut can name this key, so matches is false for every action.
            matchable_ = false;
        }
    }
    // name_ may point into this object's own buffer_ or general_, so a copy would keep viewing the
    // original's storage. Copying is therefore forbidden.
    EventKey(const EventKey&) = delete;
    EventKey& operator=(const EventKey&) = delete;

    // An action without a configured shortcut (none) never matches.
    bool matches(const std::optional<shortcut::Shortcut>& wanted, std::uint32_t mods) const {
        return matchable_ && wanted && shortcut::shortcut_name_matches(*wanted, name_, mods);
    }
    bool matchable() const { return matchable_; }
    std::string_view name() const { return name_; }

private:
    // Holds the fast-path names. Because canonical_ascii_name needs name.size() < out.size(),
    // names from that path are at most 31 bytes.
    std::array<char, 32> buffer_{};
    std::string general_;
    // Views buffer_, general_ or a string literal, and is valid only while this object lives.
    std::string_view name_;
    bool matchable_ = true;
};

// -1 previous, +1 next, 0 no tab arrow (the keypad's count here).
int tab_arrow_delta(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Up: return -1;
    case GDK_KEY_Right:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Down: return 1;
    default: return 0;
    }
}

// 0 left, 1 right, 2 up, 3 down; -1 for any other key, the keypad's too.
int split_arrow_direction(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Left: return 0;
    case GDK_KEY_Right: return 1;
    case GDK_KEY_Up: return 2;
    case GDK_KEY_Down: return 3;
    default: return -1;
    }
}

// on_chooser_open binds the purpose into the chooser's callback, so the chosen server opens as a
// tab, a split or an added pane.
void open_chooser(const WindowPtr& w, ChooserPurpose purpose) {
    chooser::show_server_chooser(w, on_chooser_open(w, purpose));
}

// The configured form of the new-tab shortcut: the two split forms map to split purposes, and Tab
// maps to NewTab.
ChooserPurpose new_tab_purpose(keymap::NewTabForm form) {
    switch (form) {
    case keymap::NewTabForm::SplitSideBySide: return ChooserPurpose::SplitSideBySide;
    case keymap::NewTabForm::SplitStacked: return ChooserPurpose::SplitStacked;
    case keymap::NewTabForm::Tab: break;
    }
    return ChooserPurpose::NewTab;
}

// A new relay goes into the first stored folder, or into "Server" when there are no folders.
void open_new_relay_dialog(const WindowPtr& w) {
    std::string folder = "Server";
    {
        auto store = w->app->store.borrow();
        if (!store->folders.empty()) folder = store->folders.front();
    }
    dialogs::connection::open_connection_dialog(GTK_WINDOW(w->window), w->app,
                                                dialogs::connection::NewRelay{std::move(folder)});
}

// The rules in their order; the first that applies decides.
bool dispatch(const WindowPtr& w, const keymap::Keymap& k, guint keyval, guint keycode, GdkModifierType state) {
    // The modifiers and the key name are computed once per press, and every rule below compares
    // against them.
    const std::uint32_t mods = packed_modifiers(state);
    const EventKey key(keyval);
    auto matches = [&](Action action) { return key.matches(k[action], mods); };

    // Alt+Enter is a fixed second way into zen mode beside the configured Fullscreen shortcut.
    // Because this rule comes first, no later action ever sees Alt+Enter.
    if (matches(Action::Fullscreen) || (exactly(mods, MOD_ALT) && terminal::is_enter(keyval))) {
        zen::toggle_zen_mode(w);
        return true;
    }
    if (matches(Action::ToggleHeaderbar)) {
        GtkWidget* header = GTK_WIDGET(w->header.get());
        gtk_widget_set_visible(header, !gtk_widget_get_visible(header));
        return true;
    }
    if (matches(Action::ToggleRightSidebar)) {
        toggle_right_tab_list(w);
        return true;
    }
    if (matches(Action::ToggleLeftSidebar)) {
        toggle_left_sidebar(w);
        return true;
    }
    // With exactly the configured tab modifier, the digits 1 to 8 pick that tab and 9 picks the
    // last one. With 5 tabs, 9 gives index 4, while 7 gives index 6, which is out of range, so the
    // key falls through to the next rules. tab_digit never returns 0.
    if (exactly(mods, k.tab_modifier)) {
        if (auto digit = tab_digit(gtk_widget_get_display(GTK_WIDGET(w->window)), keyval, keycode)) {
            const int tabs = adw_tab_view_get_n_pages(w->tab_view.get());
            const int index = *digit == 9 ? tabs - 1 : static_cast<int>(*digit) - 1;
            if (index >= 0 && index < tabs) {
                select_tab_by_index(w, static_cast<unsigned>(index));
                return true;
            }
        }
    }
    // These keys count as consumed only when select_tab_relative reports true.
    if (matches(Action::NextTab)) return select_tab_relative(w, 1);
    if (matches(Action::PrevTab)) return select_tab_relative(w, -1);
    // Arrows switch tabs while the configured tab-arrow modifiers are held, and keypad arrows
    // count here. Any other key gives delta 0 and falls through.
    if (k.tab_arrows.held(mods)) {
        if (const int delta = tab_arrow_delta(keyval)) return select_tab_relative(w, delta);
    }
    // Ctrl+Shift+N is a fixed alternative to the NewTab shortcut. Both N and n are accepted
    // because Shift may or may not change the keyval.
    if (matches(Action::NewTab) ||
        (exactly(mods, MOD_CTRL | MOD_SHIFT) && (keyval == GDK_KEY_N || keyval == GDK_KEY_n))) {
        open_chooser(w, new_tab_purpose(k.new_tab_form));
        return true;
    }
    if (matches(Action::SplitH)) {
        split_focused_pane_same_connection(w, false);
        return true;
    }
    if (matches(Action::SplitV)) {
        split_focused_pane_same_connection(w, true);
        return true;
    }
    if (matches(Action::AddPane)) {
        open_chooser(w, ChooserPurpose::AddPane);
        return true;
    }
    if (matches(Action::SyncPanes)) {
        toggle_sync_input(w);
        return true;
    }
    if (matches(Action::SingleMode)) {
        tabs::single_mode(w);
        return true;
    }
    // Ctrl+N in a focused terminal is left to the terminal unless app_shortcuts_in_terminal is
    // set. While a dialog is visible over the window, neither key acts and both fall on to the
    // split-arrow rule.
    if (exactly(mods, MOD_CTRL)) {
        const bool comma = keyval == GDK_KEY_comma;
        const bool n = keyval == GDK_KEY_N || keyval == GDK_KEY_n;
        // The comma also works in a terminal: it has no meaning there that
        // the preferences would take away.
        if ((comma || (n && (k.app_shortcuts_in_terminal || !focus_in_terminal(w)))) &&
            !dialogs::visible_dialog(GTK_WINDOW(w->window))) {
            if (comma) prefs::open_preferences(GTK_WINDOW(w->window), w->app, prefs::PrefsPage::Folders);
            else open_new_relay_dialog(w);
            return true;
        }
    }
    // Only the plain arrows move the split focus. Any other key gives direction -1 and leaves the
    // key unconsumed.
    if (k.split_arrows.held(mods)) {
        if (const int direction = split_arrow_direction(keyval); direction >= 0)
            return split::move_focus(w, direction);
    }
    // An unconsumed key is returned as unhandled, so GTK passes it on to the focused widget, for
    // example the terminal.
    return false;
}

// The nine actions of the row menus.
void open_tab_action(const WindowPtr& w, const std::string& relay_id) {
    connect_relay(w, relay_id, SwitchForm::SelectOnly);
}
void open_split_h_action(const WindowPtr& w, const std::string& relay_id) {
    open_connection_split_or_tab(w, relay_id, false);
}
void open_split_v_action(const WindowPtr& w, const std::string& relay_id) {
    open_connection_split_or_tab(w, relay_id, true);
}
// The three relay dialogs differ only in the tag passed to open_connection_dialog: NewRelay,
// DuplicateRelay or EditRelay, each carrying its argument.
void duplicate_action(const WindowPtr& w, const std::string& relay_id) {
    dialogs::connection::open_connection_dialog(GTK_WINDOW(w->window), w->app,
                                                dialogs::connection::DuplicateRelay{relay_id});
}
void edit_action(const WindowPtr& w, const std::string& relay_id) {
    dialogs::connection::open_connection_dialog(GTK_WINDOW(w->window), w->app,
                                                dialogs::connection::EditRelay{relay_id});
}
void delete_action(const WindowPtr& w, const std::string& relay_id) {
    // The action only asks for confirmation; the relay is not deleted here.
    confirm_delete_relay(GTK_WIDGET(w->window), w->app, relay_id);
}
void folder_create_action(const WindowPtr& w, const std::string& parent) {
    dialogs::folder::open_new_folder_dialog(GTK_WINDOW(w->window), w->app, parent);
}
void folder_rename_action(const WindowPtr& w, const std::string& folder) {
    dialogs::folder::open_rename_folder_dialog(GTK_WINDOW(w->window), w->app, folder);
}
void folder_delete_action(const WindowPtr& w, const std::string& folder) {
    dialogs::folder::confirm_delete_folder(GTK_WINDOW(w->window), w->app, folder);
}

}  // namespace
}  // namespace window

bool window::on_key_pressed(const WindowPtr& w, guint keyval, guint keycode, GdkModifierType state) {
    // The lock page's password entry gets every key, and typing there is
    // no activity that should keep the application unlocked.
    if (w->app->locked) return false;
    app::stamp_activity(*w->app);
    // Held, not borrowed from the store: every action may borrow the store
    // again or emit state events.
    const auto keys = app::current_keymap(*w->app);
    return dispatch(w, *keys, keyval, keycode, state);
}

std::optional<unsigned> window::tab_digit(GdkDisplay* display, guint keyval, guint keycode) {
    std::optional<unsigned> digit = digit_of(keyval);
    // The keymap is consulted only when the keyval itself is no digit, and only with a display and
    // a real keycode. The levels are read in order and the first top-row digit found wins. The two
    // arrays are freed only when the lookup succeeds.
    if (!digit && display && keycode != 0) {
        GdkKeymapKey* keys = nullptr;
        guint* keyvals = nullptr;
        int count = 0;
        if (gdk_display_map_keycode(display, keycode, &keys, &keyvals, &count)) {
            // Only the top row: a keypad key with Num Lock off (KP_End) has
            // its digit (KP_1) on the next level of the same keycode, and is
            // then a cursor key, not a digit.
            for (int i = 0; i < count && !digit; ++i) digit = top_row_digit(keyvals[i]);
            g_free(keys);
            g_free(keyvals);
        }
    }
    // A digit 0 never names a tab, whether it came from the keyval or from the keymap. An empty
    // optional compares unequal to 0u and passes through as none.
    if (digit == 0u) return std::nullopt;
    return digit;
}

std::optional<std::string> window::canonical_key_name(guint keyval) {
    // Uses the same EventKey that dispatch uses, so this name is exactly what the shortcuts are
    // compared with.
    const EventKey key(keyval);
    if (!key.matchable()) return std::nullopt;
    return std::string(key.name());
}

std::string window::key_name_for_keyval(guint keyval) {
    if (terminal::is_enter(keyval)) return "Return";
    // Shift turns Tab into ISO_Left_Tab; the shortcut text says "Tab" with
    // Shift, as the recorder writes it.
    if (keyval == GDK_KEY_ISO_Left_Tab) return "Tab";
    // A printable character becomes its upper-cased UTF-8 through g_utf8_strup, which follows the
    // locale, so 'ä' gives "Ä". A key with no printable character, or whitespace, gets GDK's
    // keyval name, or an empty string when GDK has none.
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0 || c < 0x20 || (c >= 0x7f && c <= 0x9f) || g_unichar_isspace(c)) {
        const char* name = gdk_keyval_name(keyval);
        return name ? name : "";
    }
    // Eight zeroed bytes hold the longest UTF-8 sequence g_unichar_to_utf8 writes, six bytes, with
    // room left for the terminator.
    char utf8[8] = {};
    const int length = g_unichar_to_utf8(c, utf8);
    return gobj::take_string(g_utf8_strup(utf8, length));
}

std::uint32_t window::parse_modifier_mask(std::string_view text) { return keymap::modifier_word(text); }

bool window::focus_in_terminal(const WindowPtr& w) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w->window));
    // The walk goes up from the focus widget, so a widget nested inside a VTE terminal also
    // counts. With no focus at all the result is false.
    for (GtkWidget* widget = focus; widget; widget = gtk_widget_get_parent(widget))
        if (VTE_IS_TERMINAL(widget)) return true;
    return false;
}

void window::add_string_action(const WindowPtr& w, const char* name, ActionHandler handler) {
    // adopt takes over the new action's reference, and the window's action map keeps the action
    // once it is added.
    auto action = gobj::Ref<GSimpleAction>::adopt(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    auto activate = [handler](const WindowPtr& win, GSimpleAction*, GVariant* parameter) {
        if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
        // The parameter is copied into a std::string before the handler runs.
        handler(win, std::string(g_variant_get_string(parameter, nullptr)));
    };
    gobj::connect(action.get(), "activate", gobj::while_alive(WeakWindow(w), activate));
    g_action_map_add_action(G_ACTION_MAP(w->window), G_ACTION(action.get()));
}

void window::register_window_actions(const WindowPtr& w) {
    add_string_action(w, "open-tab", open_tab_action);
    add_string_action(w, "open-split-h", open_split_h_action);
    add_string_action(w, "open-split-v", open_split_v_action);
    add_string_action(w, "duplicate", duplicate_action);
    add_string_action(w, "edit", edit_action);
    add_string_action(w, "delete", delete_action);
    add_string_action(w, "folder-create", folder_create_action);
    add_string_action(w, "folder-rename", folder_rename_action);
    add_string_action(w, "folder-delete", folder_delete_action);
}
