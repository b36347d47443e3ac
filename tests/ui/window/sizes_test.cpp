// The main window and its sidebars keep their sizes whatever the inventory's
// names and settings.json's numbers are: long names ellipsize, line breaks
// in names stay on one line, and numbers the widgets cannot take are
// bounded where they are applied while the settings keep them.

#include "local_shell.hpp"
#include "prefs_search.hpp"
#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/folder.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/dnd.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"

#include "base/text.hpp"

#include <vte/vte.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

using shell_test::find_by_name;
using shell_test::fresh_config;
using shell_test::relay;
using shell_test::run_frames;
using shell_test::run_until;

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 800;
// The test's X server.
constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 1024;

struct ShownWindow {
    shell_test::LocalShell shell;
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;

    explicit ShownWindow(const std::function<void(Store&)>& prepare) {
        config = fresh_config();
        prepare(*config->state->store.borrow_mut());
        w = shell_test::shown_main_window(config->state);
    }
    ~ShownWindow() { shell_test::close_and_reap(w); }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    Settings settings() const { return config->state->store.borrow()->settings; }
    GtkWidget* window() const { return GTK_WIDGET(w->window); }

    // A tab of the relay whose shell has started.
    terminal::PanePtr open_tab(const std::string& relay_id) {
        window::open_connection_in_new_tab(w, relay_id);
        const auto panes = shell_test::all_panes(*w);
        return panes.empty() ? nullptr : panes.back();
    }
    // Frames until the layouts that follow a change have happened.
    void settle() { EXPECT_TRUE(run_frames(window(), 6)); }

    // The preferences on their folders page, mapped and laid out; null when
    // they do not come.
    AdwPreferencesWindow* shown_preferences() const {
        prefs::open_preferences(GTK_WINDOW(window()), config->state, prefs::PrefsPage::Folders);
        AdwPreferencesWindow* prefs_window = prefs::prefs_window_for(GTK_WINDOW(window()));
        if (!prefs_window || !run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(prefs_window)); }) ||
            !run_frames(GTK_WIDGET(prefs_window), 6))
            return nullptr;
        return prefs_window;
    }
};

int width(gpointer widget) { return gtk_widget_get_width(GTK_WIDGET(widget)); }
int height(gpointer widget) { return gtk_widget_get_height(GTK_WIDGET(widget)); }

// The right tab list's width as its divider gives it.
int right_list_width(const ShownWindow& o) {
    return width(o.w->content_paned.get()) - gtk_paned_get_position(o.w->content_paned.get());
}

// The window keeps the size it opens with (less its decoration) and the
// left sidebar its remembered width (less the divider).
void expect_window_and_sidebar(const ShownWindow& o, int sidebar_width) {
    EXPECT_LE(width(o.window()), WINDOW_WIDTH);
    EXPECT_LE(height(o.window()), WINDOW_HEIGHT);
    EXPECT_EQ(gtk_paned_get_position(o.w->sidebar_paned.get()), sidebar_width);
    EXPECT_LE(width(o.w->sidebar_box.get()), sidebar_width);
    EXPECT_GE(width(o.w->sidebar_box.get()), sidebar_width - 2);
}

}  // namespace

// Catches a label of user text that widens its container instead of
// ellipsizing (a 10,000-character folder made the window 54,781 pixels wide,
// a 56-character one the sidebar 690), a sidebar whose button row holds it
// above its remembered 280 pixels even when empty, that width written back
// unasked, and a name with a line break shown on two lines.
TEST(WindowSizes, LongNamesKeepTheWindowAndSidebarSizes) {
    struct Case {
        const char* label;
        std::string name;  // empty: the fresh inventory as it is
        bool right_list;
    };
    const Case cases[] = {
        {"fresh inventory", "", false},
        {"56 characters", std::string(56, 'W'), false},
        {"10,000 characters", std::string(10'000, 'W'), false},
        {"10,000 characters, right tab list", std::string(10'000, 'W'), true},
        {"line feed", "Zeile eins\nZeile zwei", false},
        {"CR LF and a paragraph separator, right tab list", "eins\r\nzwei\u2029drei", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ShownWindow o([&](Store& store) {
            store.settings.tabs_sidebar_right = c.right_list;
            if (c.name.empty()) return;
            store.settings.show_user_host_in_sidebar = true;
            store.settings.show_folder_user_in_sidebar = true;
            store.folders = {"Kurz", c.name};
            store.folder_configs[c.name].user = c.name;
            // The relay's own user: the folder's would be refused by the
            // user name check before any shell starts.
            store.connections = {relay("long", c.name, c.name, "host", 22, "user"),
                                 relay("short", "kurz", c.name, "host", 22, "user"),
                                 relay("plain", "eben", "Kurz", "host", 22)};
        });
        if (!c.name.empty()) {
            ASSERT_NE(o.open_tab("long"), nullptr);
            // The status line names the focused pane's relay, on one line.
            EXPECT_EQ(std::string(gtk_label_get_text(o.w->status_left.get())).find('\n'), std::string::npos);
        }
        window::chooser::show_server_chooser(o.w, [](std::string) {});
        auto chooser = o.w->chooser.get();
        ASSERT_TRUE(chooser);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(chooser->popover.get())); }));
        o.settle();

        expect_window_and_sidebar(o, 280);
        EXPECT_EQ(o.settings().sidebar_width, 280u) << "a width nobody chose was remembered";
        EXPECT_LE(width(chooser->popover.get()), WINDOW_WIDTH);
        if (c.right_list) {
            EXPECT_EQ(right_list_width(o), 220);
        }
        if (c.name.empty()) continue;

        // One line each: as tall as the rows and headers of short names.
        GtkWidget* list = GTK_WIDGET(o.w->sidebar.get()->list.get());
        GtkWidget* long_row = find_by_name(list, "relay-long");
        GtkWidget* short_row = find_by_name(list, "relay-short");
        ASSERT_NE(long_row, nullptr);
        ASSERT_NE(short_row, nullptr);
        EXPECT_EQ(height(long_row), height(short_row));
        GtkWidget* long_folder = find_by_name(list, ("folder-" + c.name).c_str());
        GtkWidget* short_folder = find_by_name(list, "folder-Kurz");
        ASSERT_NE(long_folder, nullptr);
        ASSERT_NE(short_folder, nullptr);
        EXPECT_EQ(height(long_folder), height(short_folder));
        EXPECT_EQ(height(o.w->status_left.get()), height(o.w->status_right.get()));
        if (c.right_list) {
            GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(o.w->right_list.get()));
            ASSERT_NE(row, nullptr);
            EXPECT_LE(height(row), 2 * 28) << "the tab list row wraps";
        }
        gtk_popover_popdown(chooser->popover.get());
    }
}

// The first action row below `root`, a widget before its children: the
// header of an expander row.
GtkWidget* first_action_row(GtkWidget* root) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (ADW_IS_ACTION_ROW(child)) return child;
        if (GtkWidget* found = first_action_row(child)) return found;
    }
    return nullptr;
}

// Catches a preferences row of user text that widens the preferences window
// or wraps into a tall row, and a one-character title measured narrower than
// its ellipsis (a GTK critical, fatal here) once the rows are held to one
// line: folder headers, relay rows, the "new relay" rows and user rows, with
// long names, line breaks and one-character names side by side.
TEST(WindowSizes, LongNamesKeepThePreferencesSize) {
    struct Case {
        const char* label;
        std::string name;
    };
    const Case cases[] = {
        {"10,000 characters", std::string(10'000, 'W')},
        {"line feed", "Zeile eins\nZeile zwei"},
        {"one character", "W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ShownWindow o([&](Store& store) {
            store.folders = {"Kurz", c.name, "A"};
            store.folder_configs[c.name].user = c.name;
            store.connections = {relay("long", c.name, c.name, "host", 22, c.name),
                                 relay("short", "kurz", "Kurz", "host", 22, "user"),
                                 relay("one", "A", "A", "h", 22)};
            store.users = {SshUser{c.name, std::nullopt, "", c.name}, SshUser{"kurz", std::nullopt, "", ""},
                           SshUser{"A", std::nullopt, "", ""}};
        });
        const Settings settings = o.settings();
        AdwPreferencesWindow* prefs_window = o.shown_preferences();
        ASSERT_NE(prefs_window, nullptr);
        GtkWidget* window = GTK_WIDGET(prefs_window);

        auto expect_window_size = [&] {
            EXPECT_LE(width(window), static_cast<int>(settings.prefs_width));
            EXPECT_LE(height(window), static_cast<int>(settings.prefs_height));
        };
        // Rows of the same kind are as tall as each other, whatever their text.
        auto expect_same_heights = [&](const char* kind, std::initializer_list<GtkWidget*> rows) {
            SCOPED_TRACE(kind);
            for (GtkWidget* row : rows) ASSERT_NE(row, nullptr);
            const int first = height(*rows.begin());
            EXPECT_GT(first, 0);
            for (GtkWidget* row : rows) EXPECT_EQ(height(row), first);
        };
        auto folder_header = [&](const std::string& path) {
            GtkWidget* row = find_by_name(window, ("folder-row-" + path).c_str());
            return row ? first_action_row(row) : nullptr;
        };
        expect_window_size();
        expect_same_heights("folder headers", {folder_header("Kurz"), folder_header(c.name), folder_header("A")});
        expect_same_heights("relay rows", {find_by_name(window, "relay-row-short"),
                                           find_by_name(window, "relay-row-long"), find_by_name(window, "relay-row-one")});
        expect_same_heights("new relay rows", {find_by_name(window, "relay-add-Kurz"),
                                               find_by_name(window, ("relay-add-" + c.name).c_str()),
                                               find_by_name(window, "relay-add-A")});

        adw_preferences_window_set_visible_page_name(prefs_window, "users");
        ASSERT_TRUE(run_frames(window, 6));
        expect_window_size();
        expect_same_heights("user rows", {find_by_name(window, "user-row-kurz"),
                                          find_by_name(window, ("user-row-" + c.name).c_str()),
                                          find_by_name(window, "user-row-A")});
        gtk_window_destroy(GTK_WINDOW(window));
    }
}

// Catches a preferences label of user or settings text that wraps the whole
// text or widens the window: a search result naming a 10,000-character
// folder wrapped over 170 lines and took 52 s to show and 53 s to clear, a
// font family that long kept the window from showing for 39 s, a vault path
// wrapped the same way, and a shortcut text made the window 14,622 pixels
// wide and its recorder 54,512. At a million characters a one-line label
// overflowed Pango's widths instead: a relay name made the window 19,446
// pixels wide and a theme name 12,044. Each step is bounded far above what
// one-line labels need on a loaded machine, and far below what the wrapping
// took.
TEST(WindowSizes, LongTextsKeepThePreferencesSizeAndPace) {
    using Clock = std::chrono::steady_clock;
    constexpr auto STEP_LIMIT = std::chrono::seconds(30);
    struct Case {
        const char* label;
        std::size_t length;
    };
    // A theme file holds at most a megabyte, so a million characters is
    // about the longest theme name there can be.
    const Case cases[] = {{"10,000 characters", 10'000}, {"a million characters", 1'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string long_text(c.length, 'W');
        // Path segments of 250 characters, as many as the length takes.
        std::string long_path;
        while (long_path.size() < c.length) long_path += "/" + std::string(249, 'W');
        ShownWindow o([&](Store& store) {
            store.folders = {"Server", "Server" + long_text};
            store.connections = {relay("long", long_text, "Server", "host", 22)};
            store.settings.font_family = long_text;
            store.settings.shortcut_next_tab = long_text;
            store.vault.path = long_path;
            std::filesystem::create_directories(store.paths.themes_dir);
            spit(store.paths.themes_dir / "long.json",
                 "{\"name\": \"" + long_text + R"(", "bg": "#202020", "fg": "#d0d0d0", "cursor": "#d0d0d0",
                     "palette": ["#000000","#aa0000","#00aa00","#aaaa00","#0000aa","#aa00aa","#00aaaa","#aaaaaa",
                                 "#555555","#ff5555","#55ff55","#ffff55","#5555ff","#ff55ff","#55ffff","#ffffff"]})");
            store.settings.theme_name = long_text;
        });
        const Settings settings = o.settings();

        auto started = Clock::now();
        AdwPreferencesWindow* prefs_window = o.shown_preferences();
        ASSERT_NE(prefs_window, nullptr);
        GtkWidget* window = GTK_WIDGET(prefs_window);
        EXPECT_LT(Clock::now() - started, STEP_LIMIT) << "opening";

        auto expect_window_size = [&](const char* step) {
            SCOPED_TRACE(step);
            EXPECT_LE(width(window), static_cast<int>(settings.prefs_width));
            EXPECT_LE(height(window), static_cast<int>(settings.prefs_height));
        };
        expect_window_size("opened");
        auto subtitle_height = [&](const char* row_name) {
            GtkWidget* row = find_by_name(window, row_name);
            GtkWidget* label = row ? shell_test::find_widget(row, [](GtkWidget* w) {
                return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "subtitle");
            }) : nullptr;
            return label ? height(label) : -1;
        };
        // A row of a long text beside a row of the same page whose subtitle
        // is one short line.
        struct Page {
            const char* name;
            const char* long_row;
            const char* short_row;
        };
        const Page pages[] = {
            {"security", "sec-path", "sec-status"},
            {"design", "pref-font", "pref-font-weight"},
            {"shortcuts", nullptr, nullptr},
        };
        for (const auto& page : pages) {
            adw_preferences_window_set_visible_page_name(prefs_window, page.name);
            ASSERT_TRUE(run_frames(window, 6));
            expect_window_size(page.name);
            if (!page.long_row) continue;
            const int one_line = subtitle_height(page.short_row);
            EXPECT_GT(one_line, 0) << page.short_row;
            EXPECT_EQ(subtitle_height(page.long_row), one_line) << page.long_row << " wraps";
        }

        // The recorder opened from the long shortcut, on the page shown last.
        g_signal_emit_by_name(find_by_name(window, "shortcut-shortcut_next_tab"), "clicked");
        GtkWindow* recorder = nullptr;
        ASSERT_TRUE(run_until([&] {
            recorder = compat::visible_dialog(GTK_WINDOW(window));
            return recorder && gtk_widget_get_mapped(GTK_WIDGET(recorder));
        }));
        ASSERT_TRUE(run_frames(GTK_WIDGET(recorder), 6));
        EXPECT_LE(width(recorder), static_cast<int>(settings.prefs_width)) << "the recorder widens";
        EXPECT_LE(height(recorder), static_cast<int>(settings.prefs_height)) << "the recorder grows";
        shell_test::FinalizeWatch recorder_gone(recorder);
        compat::dialog_force_close(recorder);
        ASSERT_TRUE(run_until([&] { return recorder_gone.finalized(); }));

        const shell_test::PrefsSearch search(prefs_window);
        ASSERT_TRUE(search.found());
        // The long folder's row shows its name as one bounded line.
        const std::string long_title = markup::one_line("Server" + long_text);
        started = Clock::now();
        search.type("Server");
        ASSERT_TRUE(run_until([&] { return search.result_titled("Server") && search.result_titled(long_title); }));
        ASSERT_TRUE(run_frames(window, 6));
        EXPECT_LT(Clock::now() - started, STEP_LIMIT) << "searching";
        expect_window_size("searched");
        const int short_result = height(search.result_titled("Server"));
        EXPECT_GT(short_result, 0);
        EXPECT_EQ(height(search.result_titled(long_title)), short_result) << "the result wraps";

        started = Clock::now();
        search.type("");
        ASSERT_TRUE(run_frames(window, 6));
        EXPECT_LT(Clock::now() - started, STEP_LIMIT) << "clearing the search";
        expect_window_size("search cleared");
        gtk_window_destroy(GTK_WINDOW(window));
    }
}

namespace {

// The question shown on `parent`, once mapped and laid out; null when none
// comes.
GtkWindow* shown_question(GtkWindow* parent) {
    GtkWindow* shown = nullptr;
    if (!run_until([&] {
            shown = compat::visible_dialog(parent);
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        }) ||
        !run_frames(GTK_WIDGET(shown), 6))
        return nullptr;
    return shown;
}

// The first mapped toast below any of `roots`.
GtkWidget* shown_toast(std::initializer_list<GtkWidget*> roots) {
    for (GtkWidget* root : roots) {
        if (GtkWidget* toast = shell_test::find_widget(root, [](GtkWidget* x) {
                return g_str_equal(G_OBJECT_TYPE_NAME(x), "AdwToastWidget") && gtk_widget_get_mapped(x);
            }))
            return toast;
    }
    return nullptr;
}

}  // namespace

// Catches a user text composed uncut into a question, a toast or a tooltip:
// with a relay name of a million characters the relay's deletion question
// opened after 7 s as a window 54,109 pixels wide (in this sanitized build
// not within minutes), its toast made the main window 7,848 pixels wide
// (with Gsk and Gdk criticals, fatal here), and the tab's tooltip carried
// the whole name. A folder's question names the folder in its heading and
// the folder its relays move to in its body.
TEST(WindowSizes, LongNamesKeepQuestionsAndToastsOnTheScreen) {
    const std::string long_name(1'000'000, 'W');
    const std::string doomed = long_name + "1";
    const std::string target = long_name + "2";
    ShownWindow o([&](Store& store) {
        store.folders = {doomed, target};
        store.connections = {relay("long", long_name, doomed, "host", 22), relay("short", "kurz", doomed, "host", 22)};
    });
    ASSERT_NE(o.open_tab("long"), nullptr);
    const char* tooltip = adw_tab_page_get_tooltip(o.w->tabs.get().back()->page.get());
    ASSERT_NE(tooltip, nullptr);
    EXPECT_LE(g_utf8_strlen(tooltip, -1), static_cast<glong>(kMaxIsolatedChars + 64)) << "the tooltip is not cut";

    const Settings settings = o.settings();
    AdwPreferencesWindow* prefs_window = o.shown_preferences();
    ASSERT_NE(prefs_window, nullptr);
    GtkWindow* prefs = GTK_WINDOW(prefs_window);
    auto expect_on_the_screen = [](GtkWindow* question) {
        EXPECT_LE(width(question), SCREEN_WIDTH);
        EXPECT_LE(height(question), SCREEN_HEIGHT);
    };

    {
        SCOPED_TRACE("folder");
        dialogs::folder::confirm_delete_folder(prefs, o.config->state, doomed);
        GtkWindow* question = shown_question(prefs);
        ASSERT_NE(question, nullptr);
        EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(question)), "folder-delete-dialog");
        expect_on_the_screen(question);
        // Each sentence keeps its end: the names are cut, not the text.
        const std::string_view heading = adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(question));
        const std::string_view body = adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(question));
        EXPECT_TRUE(heading.ends_with("“ löschen?"));
        EXPECT_TRUE(body.ends_with("“ verschoben."));
        shell_test::FinalizeWatch gone(question);
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(question), "cancel");
        ASSERT_TRUE(run_until([&] { return gone.finalized(); }));
    }
    {
        SCOPED_TRACE("relay");
        // As the relay row's "Löschen …" asks it.
        window::confirm_delete_relay(GTK_WIDGET(prefs), o.config->state, "long");
        GtkWindow* question = shown_question(prefs);
        ASSERT_NE(question, nullptr);
        EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(question)), "relay-delete-dialog");
        expect_on_the_screen(question);
        shell_test::FinalizeWatch gone(question);
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(question), "delete");
        ASSERT_TRUE(run_until([&] { return gone.finalized(); }));
    }
    GtkWidget* toast = nullptr;
    ASSERT_TRUE(run_until([&] { return (toast = shown_toast({GTK_WIDGET(prefs), o.window()})) != nullptr; }));
    GtkWidget* title = shell_test::find_widget(toast, [](GtkWidget* x) { return GTK_IS_LABEL(x); });
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(std::string_view(gtk_label_get_text(GTK_LABEL(title))).ends_with("“ gelöscht"));
    ASSERT_TRUE(run_frames(GTK_WIDGET(prefs), 6));
    ASSERT_TRUE(run_frames(o.window(), 6));
    EXPECT_LE(width(o.window()), WINDOW_WIDTH);
    EXPECT_LE(height(o.window()), WINDOW_HEIGHT);
    EXPECT_LE(width(prefs), static_cast<int>(settings.prefs_width));
    EXPECT_LE(height(prefs), static_cast<int>(settings.prefs_height));
    gtk_window_destroy(prefs);
}

// Catches numbers in settings.json reaching a widget, a font or a window as
// they are (a 2,266-pixel window, an unusable sidebar, a Pango critical,
// fatal here), and a bound that is written back into the settings.
TEST(WindowSizes, ExtremeSettingsAreBoundedWhereApplied) {
    constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* label;
        std::uint32_t whole;  // font sizes, padding, widths, window sizes
        double fraction;      // line height, cell width, opacity, dimming
        bool right_list;
    };
    const Case cases[] = {
        {"zero", 0, 0.0, true},
        {"10^9", 1'000'000'000, 1e9, false},
        {"2^32-1", U32_MAX, 1e300, true},
        {"2^32-1, negative fractions", U32_MAX, -1e300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ShownWindow o([&](Store& store) {
            Settings& s = store.settings;
            s.font_size = s.sidebar_font_size = s.padding = c.whole;
            s.sidebar_width = s.right_sidebar_width = s.prefs_width = s.prefs_height = c.whole;
            s.line_height = s.cell_width = s.background_opacity = s.inactive_pane_dim = c.fraction;
            s.tabs_sidebar_right = c.right_list;
            store.folders = {"Server"};
            store.connections = {relay("r1", "eins", "Server", "host", 22), relay("r2", "zwei", "Server", "host", 22)};
        });
        const Settings read = o.settings();
        auto pane = o.open_tab("r1");
        ASSERT_NE(pane, nullptr);
        // A second pane, so that dimming applies too.
        window::open_connection_split_or_tab(o.w, "r2", false);
        prefs::open_preferences(GTK_WINDOW(o.window()), o.config->state, prefs::PrefsPage::Design);
        o.settle();

        EXPECT_LE(width(o.window()), WINDOW_WIDTH);
        EXPECT_LE(height(o.window()), WINDOW_HEIGHT);
        const int sidebar = gtk_paned_get_position(o.w->sidebar_paned.get());
        EXPECT_GE(sidebar, 180);
        EXPECT_LE(sidebar, WINDOW_WIDTH / 2);
        if (c.right_list) {
            EXPECT_GE(right_list_width(o), 150);
            EXPECT_LE(right_list_width(o), 600);
        }
        const PangoFontDescription* font = vte_terminal_get_font(pane->terminal.get());
        ASSERT_NE(font, nullptr);
        EXPECT_GE(pango_font_description_get_size(font), 4 * PANGO_SCALE);
        EXPECT_LE(pango_font_description_get_size(font), 96 * PANGO_SCALE);
        EXPECT_GT(vte_terminal_get_char_width(pane->terminal.get()), 0);
        EXPECT_GT(vte_terminal_get_column_count(pane->terminal.get()), 0);

        GtkWindow* prefs = GTK_WINDOW(prefs::prefs_window_for(GTK_WINDOW(o.window())));
        ASSERT_NE(prefs, nullptr);
        int prefs_width = 0, prefs_height = 0;
        gtk_window_get_default_size(prefs, &prefs_width, &prefs_height);
        EXPECT_GE(prefs_width, 360);
        EXPECT_LE(prefs_width, 1280) << "wider than the screen";
        EXPECT_GE(prefs_height, 300);
        EXPECT_LE(prefs_height, 1024) << "taller than the screen";
        gtk_window_destroy(prefs);

        EXPECT_TRUE(o.settings() == read) << "a bounded value was written into the settings";
    }
}
