// The main window's key dispatch: one table over every rule with the
// shortcuts and modifier choices of the settings, including keys that must
// pass on to the terminal; the tab digit on a US and a French (AZERTY)
// keymap; the window actions with their text parameter.

#include "local_shell.hpp"
#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/duplicate.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/keys.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"
#include "ui/window/zen.hpp"

#include "core/shortcut.hpp"

#include <vte/vte.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using shell_test::fresh_config;
using shell_test::relay;
using shell_test::run_until;

namespace {

constexpr auto CTRL = GDK_CONTROL_MASK;
constexpr auto ALT = GDK_ALT_MASK;
constexpr auto SHIFT = GDK_SHIFT_MASK;
constexpr auto SUPER = GDK_SUPER_MASK;
constexpr auto NONE = GdkModifierType(0);

GdkModifierType operator|(GdkModifierType a, GdkModifierType b) { return GdkModifierType(unsigned(a) | unsigned(b)); }

// The hardware keycode that gives `keyval` on the display's keymap, as the
// key event would carry it.
guint keycode_for(GdkDisplay* display, guint keyval) {
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    guint code = 0;
    if (gdk_display_map_keyval(display, keyval, &keys, &count) && count > 0) code = keys[0].keycode;
    g_free(keys);
    return code;
}

// What the rules can change, compared before and after a key.
struct Snap {
    bool zen = false;
    bool header = true;
    bool sidebar = true;
    bool tab_bar = true;
    bool right_list = false;
    int tabs = 0;
    int selected = -1;
    std::size_t panes = 0;           // of the selected tab
    int focused = -1;                // index of the focused pane in the selected tab's list
    char focused_split = '-';        // the focused pane's split: '|' side by side, '/' stacked
    bool sync = false;               // of the selected tab
    bool badge = false;

    bool operator==(const Snap&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snap& s) {
    return out << "zen=" << s.zen << " header=" << s.header << " sidebar=" << s.sidebar << " tab_bar=" << s.tab_bar
               << " right=" << s.right_list << " tabs=" << s.tabs << " selected=" << s.selected
               << " panes=" << s.panes << " focused=" << s.focused << " split=" << s.focused_split
               << " sync=" << s.sync << " badge=" << s.badge;
}

char split_of(const layout::PaneNode& node, layout::PaneId pane, char parent = '-') {
    if (auto* leaf = std::get_if<layout::PaneLeaf>(&node.node)) return leaf->pane == pane ? parent : 0;
    const auto& split = std::get<layout::PaneSplit>(node.node);
    const char here = split.stacked ? '/' : '|';
    if (char c = split_of(*split.first, pane, here)) return c;
    return split_of(*split.second, pane, here);
}

// The world every row starts from: `tabs` tabs of one pane each, the first
// one split side by side when `split`, the first tab selected with its first
// pane focused.
struct World {
    int tabs = 3;
    bool split = true;
    bool operator==(const World&) const = default;
};

struct KeyWindow {
    shell_test::LocalShell shell;
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;
    Settings defaults;
    std::optional<World> built;

    KeyWindow() {
        config = fresh_config();
        {
            auto store = config->state->store.borrow_mut();
            store->folders = {"Server"};
            store->connections = {relay("r1", "eins", "Server", "127.0.0.1", 22)};
            defaults = store->settings;
        }
        w = shell_test::shown_main_window(config->state);
    }
    ~KeyWindow() { shell_test::close_and_reap(w); }
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    std::vector<window::TabPtr> tabs() const { return w->tabs.get(); }
    window::TabPtr selected_tab() const {
        AdwTabPage* page = adw_tab_view_get_selected_page(w->tab_view.get());
        for (const auto& t : tabs())
            if (t->page.get() == page) return t;
        return nullptr;
    }

    // Back to the world and the default settings, whatever the last row did.
    void reset(const World& world) {
        if (auto chooser = w->chooser.get(); chooser && chooser->popover) gtk_popover_popdown(chooser->popover.get());
        close_other_windows();
        if (w->zen.get()) window::zen::toggle_zen_mode(w);
        config->state->locked = false;
        config->state->store.borrow_mut()->settings = defaults;
        window::apply_chrome_visibility(w, defaults);
        gtk_widget_set_visible(GTK_WIDGET(w->header.get()), TRUE);
        for (const auto& t : tabs()) t->sync = false;
        undo_one_opening(world);
        if (built != world || static_cast<int>(tabs().size()) != world.tabs ||
            tabs().front()->panes.borrow()->size() != (world.split ? 2u : 1u)) {
            shell_test::close_tabs_and_reap(w);
            for (int i = 0; i < world.tabs; ++i) window::open_connection_in_new_tab(w, "r1");
            adw_tab_view_set_selected_page(w->tab_view.get(), tabs().front()->page.get());
            if (world.split) window::split_focused_pane_same_connection(w, false);
            built = world;
        }
        auto first = tabs().front();
        adw_tab_view_set_selected_page(w->tab_view.get(), first->page.get());
        const auto [id, pane] = first->panes.borrow()->front();
        gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
        window::on_pane_focus(w, first->id, id);
        window::tab_state_changed(w);
    }

    // Takes back the one tab or pane a row opened, which is quicker than
    // building the world again: the tab is closed, the pane's shell ends.
    void undo_one_opening(const World& world) {
        if (built != world || tabs().empty()) return;
        if (static_cast<int>(tabs().size()) == world.tabs + 1) {
            const auto panes = window::tab_panes(*tabs().back());
            adw_tab_view_close_page(w->tab_view.get(), tabs().back()->page.get());
            EXPECT_TRUE(shell_test::reaped(panes));
            return;
        }
        auto first = tabs().front();
        const std::size_t want = world.split ? 2 : 1;
        if (first->panes.borrow()->size() != want + 1) return;
        auto added = first->panes.borrow()->back().second;
        if (!run_until([&] { return added->child_pid.get().has_value(); })) return;
        ::kill(*added->child_pid.get(), SIGKILL);
        EXPECT_TRUE(run_until([&] { return first->panes.borrow()->size() == want; }));
    }

    // Dialogs and the preferences window a row opened.
    void close_other_windows() const {
        auto others = [this] {
            std::vector<GtkWindow*> found;
            GListModel* all = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
                auto* window = GTK_WINDOW(g_list_model_get_item(all, i));
                if (gtk_window_get_transient_for(window) == GTK_WINDOW(w->window)) found.push_back(window);
                g_object_unref(window);
            }
            return found;
        };
        for (GtkWindow* window : others()) {
            if (compat::dialog_is_open(window)) compat::dialog_force_close(window);
            else gtk_window_destroy(window);
        }
        EXPECT_TRUE(run_until([&] { return others().empty(); }));
    }

    Snap snap() const {
        Snap s;
        s.zen = w->zen.get() != nullptr;
        s.header = gtk_widget_get_visible(GTK_WIDGET(w->header.get()));
        s.sidebar = gtk_widget_get_visible(GTK_WIDGET(w->sidebar_box.get()));
        s.tab_bar = gtk_widget_get_visible(GTK_WIDGET(w->tab_bar.get()));
        s.right_list = gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get()));
        s.tabs = adw_tab_view_get_n_pages(w->tab_view.get());
        if (AdwTabPage* page = adw_tab_view_get_selected_page(w->tab_view.get()))
            s.selected = adw_tab_view_get_page_position(w->tab_view.get(), page);
        if (auto t = selected_tab()) {
            auto panes = t->panes.borrow();
            auto layout = t->layout.borrow();
            s.panes = panes->size();
            for (std::size_t i = 0; i < panes->size(); ++i)
                if ((*panes)[i].first == layout->focused) s.focused = static_cast<int>(i);
            s.focused_split = split_of(*layout->root, layout->focused);
            s.sync = t->sync;
        }
        s.badge = gtk_widget_get_visible(GTK_WIDGET(w->sync_badge.get()));
        return s;
    }

    bool press(guint keyval, GdkModifierType mods) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
        return window::on_key_pressed(w, keyval, keycode_for(display, keyval), mods);
    }
};

// One window for the suite: building and mapping one is the slow part on a
// loaded machine. Every test starts from reset().
class Keys : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new KeyWindow; }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    static KeyWindow* shared_;
    KeyWindow& o = *shared_;
};
KeyWindow* Keys::shared_ = nullptr;

struct Row {
    const char* what;
    guint keyval;
    GdkModifierType mods;
    bool consumed;
    std::function<void(Snap&)> change;  // what the key does to the world; none: nothing
    std::function<void(Settings&)> settings = {};
    World world = {};
    enum class Focus : std::uint8_t { Terminal, Nothing } focus = Focus::Terminal;
};

const auto zen_on = [](Snap& s) { s.zen = true, s.header = s.sidebar = s.tab_bar = s.right_list = false; };
auto select_tab(int index) {
    return [index](Snap& s) {
        s.selected = index;
        s.panes = index == 0 ? 2 : 1;
        s.focused = 0;
        s.focused_split = index == 0 ? '|' : '-';
    };
}
const auto focus_right = [](Snap& s) { s.focused = 1; };
template <typename V>
auto set(V Settings::*field, V value) {
    return [field, value](Settings& s) { s.*field = value; };
}
auto set(std::string Settings::*field, const char* value) { return set(field, std::string(value)); }

}  // namespace

// Catches every rule of the dispatch that fires on the wrong keys or
// modifiers (contained instead of exact, Caps Lock or Num Lock counted), in
// the wrong order, for a shortcut text it should not match, with a
// consumption that keeps a key from the terminal, or with the wrong action.
TEST_F(Keys, DispatchTable) {
    const World one_tab{1, false};
    const Row rows[] = {
        // Distraction-free mode.
        {"Alt+Return", GDK_KEY_Return, ALT, true, zen_on},
        {"Alt+KP_Enter", GDK_KEY_KP_Enter, ALT, true, zen_on},
        {"Alt+Return with Caps Lock", GDK_KEY_Return, ALT | GDK_LOCK_MASK, true, zen_on},
        {"Ctrl+Alt+Return", GDK_KEY_Return, CTRL | ALT, false, nullptr},
        {"Alt+Shift+Return", GDK_KEY_Return, ALT | SHIFT, false, nullptr},
        {"F11 set for fullscreen", GDK_KEY_F11, NONE, true, zen_on, set(&Settings::shortcut_fullscreen, "F11")},
        {"Alt+Return beside F11", GDK_KEY_Return, ALT, true, zen_on, set(&Settings::shortcut_fullscreen, "F11")},
        // Chrome.
        {"Ctrl+Shift+H", GDK_KEY_H, CTRL | SHIFT, true, [](Snap& s) { s.header = false; }},
        {"Ctrl+Shift+B", GDK_KEY_B, CTRL | SHIFT, true, [](Snap& s) { s.right_list = true, s.tab_bar = false; }},
        {"F9", GDK_KEY_F9, NONE, true, [](Snap& s) { s.sidebar = false; }},
        {"Ctrl+H is no header shortcut", GDK_KEY_h, CTRL, false, nullptr},
        // Tab digits, tab_modifier "Alt".
        {"Alt+2", GDK_KEY_2, ALT, true, select_tab(1)},
        {"Alt+9 is the last tab", GDK_KEY_9, ALT, true, select_tab(2)},
        {"Alt+KP_2", GDK_KEY_KP_2, ALT, true, select_tab(1)},
        // Keypad keys with Num Lock off carry their digit only on the next
        // level of the keycode: they are cursor keys then, not digits.
        {"Alt+KP_End, Num Lock off", GDK_KEY_KP_End, ALT, false, nullptr},
        {"Ctrl+KP_Next, Num Lock off, Ctrl chosen", GDK_KEY_KP_Next, CTRL, false, nullptr,
         set(&Settings::tab_modifier, "Ctrl")},
        {"Ctrl+KP_Down, Num Lock off, Ctrl chosen", GDK_KEY_KP_Down, CTRL, true, select_tab(1),
         set(&Settings::tab_modifier, "Ctrl")},
        {"Ctrl+KP_3, Num Lock on, Ctrl chosen", GDK_KEY_KP_3, CTRL, true, select_tab(2),
         set(&Settings::tab_modifier, "Ctrl")},
        // X reports Meta beside Alt for the Alt key on common keymaps.
        {"Alt+2 with Meta and a button", GDK_KEY_2, ALT | GDK_META_MASK | GDK_BUTTON1_MASK, true, select_tab(1)},
        {"Alt+4 beyond the tabs", GDK_KEY_4, ALT, false, nullptr},
        {"Alt+0", GDK_KEY_0, ALT, false, nullptr},
        {"Alt+Shift+1 is not Alt", GDK_KEY_exclam, ALT | SHIFT, false, nullptr},
        {"Ctrl+2 is not Alt", GDK_KEY_2, CTRL, false, nullptr},
        {"Alt+9 with one tab", GDK_KEY_9, ALT, true, nullptr, {}, one_tab},
        // Tab digits with the other choices; Shift makes GDK report the
        // shifted keyval, the digit then comes from the keycode.
        {"Ctrl+Shift+2", GDK_KEY_at, CTRL | SHIFT, true, select_tab(1), set(&Settings::tab_modifier, "Ctrl+Shift")},
        {"Alt+Shift+3", GDK_KEY_numbersign, ALT | SHIFT, true, select_tab(2),
         set(&Settings::tab_modifier, "Alt+Shift")},
        {"Ctrl+2", GDK_KEY_2, CTRL, true, select_tab(1), set(&Settings::tab_modifier, "Ctrl")},
        {"Super+2", GDK_KEY_2, SUPER, true, select_tab(1), set(&Settings::tab_modifier, "Super")},
        {"Ctrl+Alt+2", GDK_KEY_2, CTRL | ALT, true, select_tab(1), set(&Settings::tab_modifier, "Ctrl+Alt")},
        {"Alt+2 with Ctrl chosen", GDK_KEY_2, ALT, false, nullptr, set(&Settings::tab_modifier, "Ctrl")},
        {"2 with no modifier chosen", GDK_KEY_2, NONE, true, select_tab(1), set(&Settings::tab_modifier, "keiner")},
        // Next and previous tab.
        {"Ctrl+Tab unset", GDK_KEY_Tab, CTRL, false, nullptr},
        {"Ctrl+Page_Down unset", GDK_KEY_Page_Down, CTRL, false, nullptr},
        {"Ctrl+Tab as next", GDK_KEY_Tab, CTRL, true, select_tab(1), set(&Settings::shortcut_next_tab, "Ctrl+Tab")},
        {"Ctrl+Page_Up as previous", GDK_KEY_Page_Up, CTRL, true, select_tab(2),
         set(&Settings::shortcut_prev_tab, "Ctrl+Page_Up")},
        {"next with one tab", GDK_KEY_Tab, CTRL, false, nullptr, set(&Settings::shortcut_next_tab, "Ctrl+Tab"),
         one_tab},
        // Shift turns Tab into ISO_Left_Tab; the recorder stores it as Tab.
        {"Ctrl+Shift+Tab as previous", GDK_KEY_ISO_Left_Tab, CTRL | SHIFT, true, select_tab(2),
         set(&Settings::shortcut_prev_tab, "Ctrl+Shift+Tab")},
        // Tab arrows, tab_arrow_modifier "Ctrl".
        {"Ctrl+Left", GDK_KEY_Left, CTRL, true, select_tab(2)},
        {"Ctrl+Down", GDK_KEY_Down, CTRL, true, select_tab(1)},
        {"Ctrl+KP_Right", GDK_KEY_KP_Right, CTRL, true, select_tab(1)},
        {"Ctrl+Left with one tab", GDK_KEY_Left, CTRL, false, nullptr, {}, one_tab},
        {"Ctrl+Left, arrows off", GDK_KEY_Left, CTRL, false, nullptr,
         set(&Settings::ctrl_arrow_tab_navigation, false)},
        {"Alt+Shift behaves as Ctrl", GDK_KEY_Right, CTRL, true, select_tab(1),
         set(&Settings::tab_arrow_modifier, "Alt+Shift")},
        {"Alt+Shift+Right, Alt+Shift chosen", GDK_KEY_Right, ALT | SHIFT, false, nullptr,
         set(&Settings::tab_arrow_modifier, "Alt+Shift")},
        {"Shift+Right, Shift chosen", GDK_KEY_Right, SHIFT, true, select_tab(1),
         set(&Settings::tab_arrow_modifier, "Shift")},
        {"Alt+Right, Alt chosen", GDK_KEY_Right, ALT, true, select_tab(1), set(&Settings::tab_arrow_modifier, "Alt")},
        {"Ctrl+Shift+Right, Ctrl+Shift chosen", GDK_KEY_Right, CTRL | SHIFT, true, select_tab(1),
         set(&Settings::tab_arrow_modifier, "Ctrl+Shift")},
        {"Ctrl+Right, off", GDK_KEY_Right, CTRL, false, nullptr, set(&Settings::tab_arrow_modifier, "Deaktiviert")},
        {"Ctrl+Right, unknown text", GDK_KEY_Right, CTRL, true, select_tab(1),
         set(&Settings::tab_arrow_modifier, "ctrl")},
        // The chooser: its form is the chooser's business, the key is ours.
        {"Ctrl+Shift+N", GDK_KEY_N, CTRL | SHIFT, true, nullptr},
        {"Ctrl+Shift+N beside another new-tab key", GDK_KEY_N, CTRL | SHIFT, true, nullptr,
         set(&Settings::shortcut_new_tab, "F2")},
        {"F2 as new tab", GDK_KEY_F2, NONE, true, nullptr, set(&Settings::shortcut_new_tab, "F2")},
        {"Ctrl+Shift+T", GDK_KEY_T, CTRL | SHIFT, true, nullptr},
        // Splits, sync, single mode.
        {"Ctrl+% splits side by side", GDK_KEY_percent, CTRL | SHIFT, true,
         [](Snap& s) { s.panes = 3, s.focused = 2; }},
        {"Ctrl+\" splits stacked", GDK_KEY_quotedbl, CTRL | SHIFT, true,
         [](Snap& s) { s.panes = 3, s.focused = 2, s.focused_split = '/'; }},
        {"Ctrl+Shift+A", GDK_KEY_A, CTRL | SHIFT, true, [](Snap& s) { s.sync = s.badge = true; }},
        {"Ctrl+Shift+A, one pane", GDK_KEY_A, CTRL | SHIFT, true, nullptr, {}, one_tab},
        {"Ctrl+Shift+U", GDK_KEY_U, CTRL | SHIFT, true, [](Snap& s) { s.tabs = 4, s.panes = 1, s.focused_split = '-'; }},
        {"Ctrl+A reaches the terminal", GDK_KEY_a, CTRL, false, nullptr},
        // Preferences and the new relay.
        {"Ctrl+comma in a terminal", GDK_KEY_comma, CTRL, true, nullptr},
        {"Ctrl+N in a terminal", GDK_KEY_n, CTRL, false, nullptr},
        {"Ctrl+N in a terminal, app keys on", GDK_KEY_n, CTRL, true, nullptr,
         set(&Settings::app_shortcuts_in_terminal, true)},
        {"Ctrl+N outside the terminals", GDK_KEY_n, CTRL, true, nullptr, {}, {}, Row::Focus::Nothing},
        {"Ctrl+Shift+comma", GDK_KEY_comma, CTRL | SHIFT, false, nullptr},
        // Pane focus, split_arrow_modifier "Shift".
        {"Shift+Right", GDK_KEY_Right, SHIFT, true, focus_right},
        {"Alt+Right", GDK_KEY_Right, ALT, true, focus_right},
        {"Shift+Left, no neighbour", GDK_KEY_Left, SHIFT, false, nullptr},
        {"Shift+KP_Right", GDK_KEY_KP_Right, SHIFT, false, nullptr},
        {"Alt+Shift+Right, Alt+Shift chosen", GDK_KEY_Right, ALT | SHIFT, true, focus_right,
         set(&Settings::split_arrow_modifier, "Alt+Shift")},
        {"Shift+Right, Alt+Shift chosen", GDK_KEY_Right, SHIFT, false, nullptr,
         set(&Settings::split_arrow_modifier, "Alt+Shift")},
        {"Ctrl+Shift+Right, Ctrl+Shift chosen", GDK_KEY_Right, CTRL | SHIFT, true, focus_right,
         set(&Settings::split_arrow_modifier, "Ctrl+Shift")},
        {"Alt+Right, Alt chosen", GDK_KEY_Right, ALT, true, focus_right, set(&Settings::split_arrow_modifier, "Alt")},
        {"Shift+Right, Alt chosen", GDK_KEY_Right, SHIFT, false, nullptr, set(&Settings::split_arrow_modifier, "Alt")},
        {"Ctrl+Right, Ctrl chosen, tab arrows off", GDK_KEY_Right, CTRL, true, focus_right,
         [](Settings& s) { s.split_arrow_modifier = "Ctrl", s.ctrl_arrow_tab_navigation = false; }},
        {"Shift+Right, off", GDK_KEY_Right, SHIFT, false, nullptr,
         set(&Settings::split_arrow_modifier, "Deaktiviert")},
        {"Alt+Right, unknown text", GDK_KEY_Right, ALT, true, focus_right, set(&Settings::split_arrow_modifier, "")},
        {"Ctrl+Shift+Right, unknown text", GDK_KEY_Right, CTRL | SHIFT, true, focus_right,
         set(&Settings::split_arrow_modifier, "")},
        {"Shift+Right, unknown text", GDK_KEY_Right, SHIFT, false, nullptr,
         set(&Settings::split_arrow_modifier, "")},
        // Keys for the terminal, also with every shortcut text emptied.
        {"a", GDK_KEY_a, NONE, false, nullptr},
        {"Ctrl+C", GDK_KEY_c, CTRL, false, nullptr},
        {"Return", GDK_KEY_Return, NONE, false, nullptr},
        {"F9 with its text emptied", GDK_KEY_F9, NONE, false, nullptr,
         set(&Settings::shortcut_toggle_left_sidebar, "")},
        {"Ctrl+Shift+A with an unparsable text", GDK_KEY_A, CTRL | SHIFT, false, nullptr,
         set(&Settings::shortcut_sync_panes, "Ctrl+Hyper+A")},
    };

    // The rows of the usual world first, so it is rebuilt only after the
    // rows that change its tabs and panes.
    std::vector<const Row*> order;
    for (const Row& row : rows)
        if (row.world == World{}) order.push_back(&row);
    for (const Row& row : rows)
        if (row.world != World{}) order.push_back(&row);
    for (const Row* each : order) {
        const Row& row = *each;
        SCOPED_TRACE(row.what);
        o.reset(row.world);
        if (row.settings) row.settings(o.config->state->store.borrow_mut()->settings);
        if (row.focus == Row::Focus::Nothing) gtk_root_set_focus(GTK_ROOT(o.w->window), nullptr);
        Snap want = o.snap();
        if (row.change) row.change(want);
        EXPECT_EQ(o.press(row.keyval, row.mods), row.consumed);
        EXPECT_EQ(o.snap(), want);
    }
}

// Catches the chooser keys opening the chooser in the wrong form: the relay
// picked there must open as the key's form says (new tab, side by side,
// stacked, added pane).
TEST_F(Keys, ChooserKeysOpenTheirForm) {
    const auto new_tab = [](Snap& s) { s.tabs = 4, s.selected = 3, s.panes = 1, s.focused = 0, s.focused_split = '-'; };
    const auto side_by_side = [](Snap& s) { s.panes = 3, s.focused = 2, s.focused_split = '|'; };
    const auto stacked = [](Snap& s) { s.panes = 3, s.focused = 2, s.focused_split = '/'; };
    struct Case {
        const char* what;
        guint keyval;
        GdkModifierType mods;
        std::function<void(Settings&)> settings;
        std::function<void(Snap&)> change;
    };
    const Case cases[] = {
        {"Ctrl+Shift+N", GDK_KEY_N, CTRL | SHIFT, nullptr, new_tab},
        {"Ctrl+Shift+N, split_h", GDK_KEY_N, CTRL | SHIFT, set(&Settings::new_tab_shortcut_action, "split_h"),
         side_by_side},
        {"Ctrl+Shift+N, split_v", GDK_KEY_N, CTRL | SHIFT, set(&Settings::new_tab_shortcut_action, "split_v"),
         stacked},
        {"F2, split_v", GDK_KEY_F2, NONE,
         [](Settings& s) { s.shortcut_new_tab = "F2", s.new_tab_shortcut_action = "split_v"; }, stacked},
        {"Ctrl+Shift+T", GDK_KEY_T, CTRL | SHIFT, nullptr, side_by_side},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        o.reset({});
        if (c.settings) c.settings(o.config->state->store.borrow_mut()->settings);
        Snap want = o.snap();
        c.change(want);
        ASSERT_TRUE(o.press(c.keyval, c.mods));
        auto chooser = o.w->chooser.get();
        ASSERT_TRUE(chooser);
        window::chooser::choose(chooser, std::string("r1"));
        EXPECT_TRUE(run_until([&] { return o.snap() == want; })) << o.snap();
    }
}

// Catches shortcuts running while the application lock is on, and keys on
// the lock page counted as activity that keeps it from locking.
TEST_F(Keys, NothingRunsWhileLocked) {
    o.reset({});
    const auto before = o.config->state->activity.get().last_activity;
    o.config->state->locked = true;
    const Snap snap = o.snap();
    for (auto [keyval, mods] : {std::pair{GDK_KEY_Return, ALT}, {GDK_KEY_2, ALT}, {GDK_KEY_A, CTRL | SHIFT}}) {
        EXPECT_FALSE(o.press(keyval, mods));
        EXPECT_EQ(o.snap(), snap);
    }
    EXPECT_EQ(o.config->state->activity.get().last_activity, before);
    o.config->state->locked = false;
    EXPECT_FALSE(o.press(GDK_KEY_a, NONE));
    EXPECT_GT(o.config->state->activity.get().last_activity, before);
}

// Catches Ctrl+comma and Ctrl+N acting while a dialog is shown, where the
// key belongs to the dialog.
TEST_F(Keys, PreferencesKeysWaitForAnOpenDialog) {
    o.reset({});
    o.config->state->store.borrow_mut()->settings.app_shortcuts_in_terminal = true;
    dialogs::duplicate::ask_open_duplicate(GTK_WINDOW(o.w->window), "eins", [](bool) {});
    ASSERT_TRUE(run_until([&] { return dialogs::visible_dialog(GTK_WINDOW(o.w->window)) != nullptr; }));
    EXPECT_FALSE(o.press(GDK_KEY_comma, CTRL));
    EXPECT_FALSE(o.press(GDK_KEY_n, CTRL));
    o.close_other_windows();
}

// Catches the key names the shortcuts are matched against: enter keys not
// all named Return, letters not upper-cased, keys without a character not
// named by GDK.
TEST(KeyNames, EventNamesAndModifierWords) {
    const std::pair<guint, const char*> cases[] = {
        {GDK_KEY_Return, "Return"}, {GDK_KEY_KP_Enter, "Return"}, {GDK_KEY_ISO_Enter, "Return"},
        {GDK_KEY_n, "N"},           {GDK_KEY_percent, "%"},       {GDK_KEY_space, "space"},
        {GDK_KEY_Tab, "Tab"},       {GDK_KEY_F5, "F5"},           {GDK_KEY_Left, "Left"},
        {GDK_KEY_adiaeresis, "Ä"},  {GDK_KEY_ssharp, "SS"},       {GDK_KEY_Escape, "Escape"},
        {GDK_KEY_BackSpace, "BackSpace"},
    };
    for (auto [keyval, name] : cases) EXPECT_EQ(window::key_name_for_keyval(keyval), name) << keyval;
    EXPECT_EQ(window::parse_modifier_mask("Ctrl+Alt"), 0x101u);
    EXPECT_EQ(window::parse_modifier_mask("control+MOD1+Shift+Win"), 0x01010101u);
    EXPECT_EQ(window::parse_modifier_mask("Deaktiviert"), 0u);
}

// Catches the quick naming of a key press (the one that spares the heap)
// naming a key otherwise than the general rule: letters, digits, signs,
// keypad, function and dead keys, and letters beyond ASCII.
TEST(KeyNames, CanonicalNameIsTheGeneralRule) {
    const std::pair<guint, guint> ranges[] = {
        {0x20, 0x17f}, {0xfe50, 0xfe8f}, {0xff00, 0xffff}, {0x1000100, 0x1000250}, {0x1008ff01, 0x1008ff30},
    };
    for (auto [first, last] : ranges) {
        for (guint keyval = first; keyval <= last; ++keyval) {
            const std::string name = window::key_name_for_keyval(keyval);
            std::optional<std::string> expected = shortcut::normalize_key_name(name);
            if (!expected && name == "+") expected = "+";
            EXPECT_EQ(window::canonical_key_name(keyval), expected) << std::hex << keyval << " " << name;
        }
    }
}

namespace {

// A private X server with its own keymap, so a layout can be set without
// touching the display the other tests share.
class PrivateXServer {
public:
    explicit PrivateXServer(const char* layout) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // Its notes on probing display numbers are no test output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            // Without -noreset the server starts afresh, with its default
            // keymap, when setxkbmap disconnects as its last client.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                     "640x480x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        const std::string command = "setxkbmap -display " + name_ + " " + layout;
        if (std::system(command.c_str()) != 0) return;
        display_ = gdk_display_open(name_.c_str());
    }
    ~PrivateXServer() {
        // A window drawn on this display leaves its GL context current for
        // the thread; the next window would drop it, talking to a server
        // that is gone, and GDK ends the process on that I/O error.
        gdk_gl_context_clear_current();
        if (display_) gdk_display_close(display_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    GdkDisplay* display() const { return display_; }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    GdkDisplay* display_ = nullptr;
};

// The keyval the key gives with or without Shift on that keymap.
guint keyval_of(GdkDisplay* display, guint keycode, bool shift) {
    guint keyval = 0;
    gdk_display_translate_key(display, keycode, shift ? GDK_SHIFT_MASK : NONE, 0, &keyval, nullptr, nullptr,
                              nullptr);
    return keyval;
}

}  // namespace

// Catches a digit read only from the keyval, which misses every shifted
// digit ("exclam" on US keyboards) and every digit of a French keyboard,
// where they need Shift; 0 or letters taken for a tab; and keypad cursor
// keys (Num Lock off) taken for the digit on their keycode's other level.
TEST(TabDigit, UsAndFrenchKeymaps) {
    PrivateXServer us("us");
    PrivateXServer french("fr");
    for (const PrivateXServer* server : {&us, &french}) {
        SCOPED_TRACE(server == &us ? "us" : "fr");
        GdkDisplay* display = server->display();
        ASSERT_NE(display, nullptr);
        for (unsigned d = 0; d <= 9; ++d) {
            // The key that carries the digit on some level.
            const guint keycode = keycode_for(display, GDK_KEY_0 + d);
            ASSERT_NE(keycode, 0u) << d;
            for (bool shift : {false, true}) {
                const guint keyval = keyval_of(display, keycode, shift);
                const auto want = d == 0 ? std::nullopt : std::optional<unsigned>(d);
                EXPECT_EQ(window::tab_digit(display, keyval, keycode), want)
                    << d << (shift ? " shifted " : " ") << gdk_keyval_name(keyval);
            }
        }
        const guint a = keycode_for(display, GDK_KEY_a);
        EXPECT_EQ(window::tab_digit(display, GDK_KEY_a, a), std::nullopt);
        EXPECT_EQ(window::tab_digit(display, GDK_KEY_KP_3, 0), 3u);
        // The keypad: its digit with Num Lock on, its cursor key with it off,
        // both on the same keycode.
        struct Keypad {
            guint digit_keyval;
            guint cursor_keyval;
        };
        const Keypad keypad[] = {
            {GDK_KEY_KP_0, GDK_KEY_KP_Insert}, {GDK_KEY_KP_1, GDK_KEY_KP_End},   {GDK_KEY_KP_2, GDK_KEY_KP_Down},
            {GDK_KEY_KP_3, GDK_KEY_KP_Next},   {GDK_KEY_KP_4, GDK_KEY_KP_Left},  {GDK_KEY_KP_5, GDK_KEY_KP_Begin},
            {GDK_KEY_KP_6, GDK_KEY_KP_Right},  {GDK_KEY_KP_7, GDK_KEY_KP_Home},  {GDK_KEY_KP_8, GDK_KEY_KP_Up},
            {GDK_KEY_KP_9, GDK_KEY_KP_Prior},
        };
        for (const Keypad& key : keypad) {
            const unsigned d = key.digit_keyval - GDK_KEY_KP_0;
            const guint keycode = keycode_for(display, key.digit_keyval);
            ASSERT_NE(keycode, 0u) << d;
            EXPECT_EQ(keyval_of(display, keycode, false), key.cursor_keyval) << d;
            const auto want = d == 0 ? std::nullopt : std::optional<unsigned>(d);
            EXPECT_EQ(window::tab_digit(display, key.digit_keyval, keycode), want) << d;
            EXPECT_EQ(window::tab_digit(display, key.cursor_keyval, keycode), std::nullopt) << d;
        }
    }
    // What makes the French case matter: there the unshifted key is no digit.
    ASSERT_NE(french.display(), nullptr);
    EXPECT_EQ(keyval_of(french.display(), keycode_for(french.display(), GDK_KEY_1), false), GDK_KEY_ampersand);
}

// Catches window actions that are missing, misnamed, run without a text
// parameter, or run after their window is gone.
TEST(WindowActions, TakeATextParameter) {
    KeyWindow o;
    o.reset({1, false});
    GActionMap* map = G_ACTION_MAP(o.w->window);
    for (const char* name : {"open-tab", "open-split-h", "open-split-v", "duplicate", "edit", "delete",
                             "folder-create", "folder-rename", "folder-delete"}) {
        GAction* action = g_action_map_lookup_action(map, name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_TRUE(g_variant_type_equal(g_action_get_parameter_type(action), G_VARIANT_TYPE_STRING)) << name;
    }
    auto tab = o.tabs().front();
    // Without a parameter, or with one that is no text, nothing runs. The
    // signal is emitted directly: GSimpleAction's own activation refuses
    // such calls with a critical before the handler could see them.
    auto* split_h = g_action_map_lookup_action(map, "open-split-h");
    g_signal_emit_by_name(split_h, "activate", static_cast<GVariant*>(nullptr));
    GVariant* number = g_variant_ref_sink(g_variant_new_int32(1));
    g_signal_emit_by_name(split_h, "activate", number);
    g_variant_unref(number);
    EXPECT_EQ(tab->panes.borrow()->size(), 1u);

    g_action_activate(g_action_map_lookup_action(map, "open-split-v"), g_variant_new_string("r1"));
    ASSERT_EQ(tab->panes.borrow()->size(), 2u);
    const auto& split = std::get<layout::PaneSplit>(tab->layout.borrow()->root->node);
    EXPECT_TRUE(split.stacked);
    g_action_activate(g_action_map_lookup_action(map, "open-split-h"), g_variant_new_string("r1"));
    EXPECT_EQ(tab->panes.borrow()->size(), 3u);

    // An action held past its window does nothing.
    auto action = gobj::Ref<GAction>::share(g_action_map_lookup_action(map, "open-split-h"));
    shell_test::close_and_reap(o.w);
    g_action_activate(action.get(), g_variant_new_string("r1"));
    EXPECT_EQ(tab->panes.borrow()->size(), 3u);
}

// Catches, with real key events on a French keyboard: the digit keys not
// selecting tabs with the tab modifier alone; AdwTabView's own shortcuts
// (Ctrl+Page_Down) switching tabs beside the configured ones and keeping the
// key from the terminal; keys the dispatch leaves not reaching the terminal.
TEST(RealKeys, FrenchKeyboardThroughTheWindow) {
    PrivateXServer french("fr");
    ASSERT_NE(french.display(), nullptr);
    shell_test::LocalShell shell;
    auto config = fresh_config();
    {
        auto store = config->state->store.borrow_mut();
        store->folders = {"Server"};
        store->connections = {relay("r1", "eins", "Server", "127.0.0.1", 22)};
    }
    auto w = window::build_main_window(shell_test::application(), config->state);
    gtk_window_set_display(GTK_WINDOW(w->window), french.display());
    window::present_main_window(w, false);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }));
    for (int i = 0; i < 3; ++i) window::open_connection_in_new_tab(w, "r1");
    auto tabs = w->tabs.get();
    ASSERT_EQ(tabs.size(), 3u);
    auto* view = w->tab_view.get();
    auto selected = [&] { return adw_tab_view_get_page_position(view, adw_tab_view_get_selected_page(view)); };
    auto terminal_of = [&](int i) { return window::tab_panes(*tabs[i]).front()->terminal.get(); };
    int commits = 0;
    for (int i = 0; i < 3; ++i)
        g_signal_connect(terminal_of(i), "commit",
                         G_CALLBACK(+[](VteTerminal*, char*, guint, gpointer n) { ++*static_cast<int*>(n); }),
                         &commits);
    // The key goes to the window under the pointer; the window covers it.
    auto key = [&](const char* keys) {
        const std::string command = "DISPLAY=" + french.name() + " xdotool mousemove 100 100 key " + keys;
        return std::system(command.c_str()) == 0;
    };

    ASSERT_EQ(selected(), 2);
    ASSERT_TRUE(key("alt+eacute"));  // the key with 2 on it, unshifted
    EXPECT_TRUE(run_until([&] { return selected() == 1; }));
    ASSERT_TRUE(key("alt+shift+ampersand"));  // Alt+Shift+1: not the tab modifier
    ASSERT_TRUE(key("a"));
    EXPECT_TRUE(run_until([&] { return commits >= 1; }));
    EXPECT_EQ(selected(), 1);

    const int before = commits;
    ASSERT_TRUE(key("ctrl+Next"));
    EXPECT_TRUE(run_until([&] { return commits > before; }));
    EXPECT_EQ(selected(), 1);

    ASSERT_TRUE(key("alt+Return"));
    EXPECT_TRUE(run_until([&] { return w->zen.get() != nullptr; }));

    for (int i = 0; i < 3; ++i)
        g_signal_handlers_disconnect_matched(terminal_of(i), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &commits);
    shell_test::close_and_reap(w);
}
