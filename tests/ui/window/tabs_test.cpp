// Terminal tabs in a shown main window with real ssh children: opening
// through the sidebar's "Verbinden", titles and ids, closing with SIGHUP,
// the status line, pane focus styling, the right tab list and the
// already-open question.

#include "local_shell.hpp"
#include "real_input.hpp"
#include "screen.hpp"
#include "shell_support.hpp"
#include "support/net_support.hpp"
#include "vte_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/tabs.hpp"

#include "base/text.hpp"

#include <vte/vte.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using shell_test::find_by_name;
using shell_test::find_widget;
using shell_test::fresh_config;
using shell_test::run_until;
using net_test::SilentListener;
using shell_test::relay;

namespace {


bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

struct TabWindow {
    SilentListener listener;
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;

    TabWindow() {
        config = fresh_config();
        {
            auto store = config->state->store.borrow_mut();
            store->folders = {"Server", "Web"};
            store->folder_configs["Web"].user = "deploy";
            store->settings.default_user = "";
            store->connections = {
                relay("r1", "eins", "Server", "127.0.0.1", listener.port()),
                relay("r2", "zwei", "Server", "127.0.0.1", listener.port(), "admin"),
                relay("r3", "drei", "Web", "127.0.0.1", listener.port()),
            };
        }
        w = shell_test::shown_main_window(config->state);
    }
    ~TabWindow() {
        if (w && w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
    TabWindow(const TabWindow&) = delete;
    TabWindow& operator=(const TabWindow&) = delete;

    Settings& settings() { return config->state->store.borrow_mut()->settings; }

    // Presses the relay row's "Verbinden" button in the sidebar.
    void press_connect(const std::string& relay_id) const {
        GtkWidget* row = find_by_name(GTK_WIDGET(w->sidebar.get()->list.get()), ("relay-" + relay_id).c_str());
        ASSERT_NE(row, nullptr) << relay_id;
        GtkWidget* button = find_widget(row, [](GtkWidget* x) {
            return GTK_IS_BUTTON(x) && g_strcmp0(gtk_widget_get_tooltip_text(x), "Verbinden") == 0;
        });
        ASSERT_NE(button, nullptr) << relay_id;
        g_signal_emit_by_name(button, "clicked");
    }

    std::vector<window::TabPtr> tabs() const { return w->tabs.get(); }
    int pages() const { return adw_tab_view_get_n_pages(w->tab_view.get()); }
    AdwTabPage* selected() const { return adw_tab_view_get_selected_page(w->tab_view.get()); }
    std::string stack_page() const { return gtk_stack_get_visible_child_name(w->stack.get()); }
    std::string status() const { return gtk_label_get_text(w->status_left.get()); }
    std::string status_right() const { return gtk_label_get_text(w->status_right.get()); }

    // A second pane for the tab, as a split would add it (the split code
    // itself is not under test here).
    terminal::PanePtr add_pane(const window::TabPtr& tab, const std::string& relay_id) {
        auto pane = terminal::create_session(config->state, relay_id);
        const layout::PaneId id = w->next_pane_id++;
        const layout::PaneId target = tab->layout.borrow()->focused;
        gtk_box_append(tab->root.get(), GTK_WIDGET(pane->container.get()));
        tab->panes.borrow_mut()->emplace_back(id, pane);
        layout::layout_split_pane(*tab->layout.borrow_mut(), target, false, id);
        return pane;
    }

    // The question shown on the window, once it is mapped.
    TravenaAlertDialog* question() const {
        GtkWindow* shown = nullptr;
        run_until([&] {
            shown = compat::visible_dialog(GTK_WINDOW(w->window));
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        });
        return shown && TRAVENA_IS_ALERT_DIALOG(shown) ? TRAVENA_ALERT_DIALOG(shown) : nullptr;
    }
};

bool spawned(const terminal::PanePtr& pane) {
    return run_until([&] { return pane->child_pid.get().has_value(); });
}

}  // namespace

// Catches tab or pane ids that start elsewhere or are reused, titles or
// tooltips from the wrong relay, a tab that is not selected, or a stack
// left on the empty page.
TEST(Tabs, OpeningFromTheSidebarAddsSelectedTabs) {
    TabWindow o;
    o.press_connect("r1");
    ASSERT_EQ(o.tabs().size(), 1u);
    auto first = o.tabs()[0];
    EXPECT_EQ(first->id, 1u);
    ASSERT_EQ(first->panes.borrow()->size(), 1u);
    EXPECT_EQ(first->panes.borrow()->front().first, 1u);
    EXPECT_EQ(first->layout.borrow()->focused, 1u);
    EXPECT_EQ(o.stack_page(), "tabs");
    EXPECT_EQ(o.selected(), first->page.get());
    EXPECT_STREQ(adw_tab_page_get_title(first->page.get()), "eins");

    o.press_connect("r3");
    ASSERT_EQ(o.tabs().size(), 2u);
    auto second = o.tabs()[1];
    EXPECT_EQ(second->id, 2u);
    EXPECT_EQ(second->panes.borrow()->front().first, 2u);
    EXPECT_EQ(o.selected(), second->page.get());
    EXPECT_STREQ(adw_tab_page_get_title(second->page.get()), "drei");
    const std::string tooltip = adw_tab_page_get_tooltip(second->page.get());
    EXPECT_EQ(tooltip, bidi_isolate("drei") + " (" + bidi_isolate("deploy") + "@" + bidi_isolate("127.0.0.1") + ":" +
                           std::to_string(o.listener.port()) + ")");

    adw_tab_view_close_page(o.w->tab_view.get(), first->page.get());
    o.press_connect("r2");
    ASSERT_EQ(o.tabs().size(), 2u);
    EXPECT_EQ(o.tabs()[1]->id, 3u);
    EXPECT_EQ(o.tabs()[1]->panes.borrow()->front().first, 3u);
}

// Catches a closed tab whose ssh keeps running (no SIGHUP, or a terminal
// dropped before its child is reaped), a pane closed twice through its exit
// callback, or a record left in the window's list.
TEST(Tabs, ClosingATabHangsUpItsSsh) {
    TabWindow o;
    o.press_connect("r1");
    o.press_connect("r2");
    ASSERT_EQ(o.tabs().size(), 2u);
    auto tab = o.tabs()[0];
    auto pane = window::tab_panes(*tab).front();
    ASSERT_TRUE(spawned(pane));
    const pid_t pid = *pane->child_pid.get();
    bool exit_called = false;
    pane->set_on_exit([&] { exit_called = true; });
    shell_test::FinalizeWatch terminal_watch(pane->terminal.get());
    shell_test::FinalizeWatch page_watch(tab->page.get());
    tab.reset();

    adw_tab_view_close_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
    EXPECT_TRUE(pane->closed);
    ASSERT_EQ(o.tabs().size(), 1u);
    EXPECT_STREQ(adw_tab_page_get_title(o.tabs()[0]->page.get()), "zwei");
    EXPECT_EQ(o.stack_page(), "tabs");
    // Reaped, not only signalled: the terminal was held until its child exited.
    EXPECT_TRUE(run_until([&] { return process_gone(pid); }));
    EXPECT_TRUE(run_until([&] { return !pane->child_pid.get().has_value(); }));
    EXPECT_FALSE(exit_called);
    pane.reset();
    EXPECT_TRUE(run_until([&] { return terminal_watch.finalized() && page_watch.finalized(); }));

    adw_tab_view_close_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
    EXPECT_TRUE(o.tabs().empty());
    EXPECT_EQ(o.stack_page(), "empty");
    EXPECT_EQ(o.status(), "Bereit – kein aktives Terminal");
}

// Catches a pane still starting (no pid yet) that is signalled or not
// marked closed, so that its later exit would try to close a pane of a tab
// that is gone.
TEST(Tabs, ClosingWhileStartingMarksThePaneOnly) {
    TabWindow o;
    o.config->state->store.borrow_mut()->connections.push_back(
        relay("zu", "zu", "Server", "127.0.0.1", net_test::closed_port()));
    window::open_connection_in_new_tab(o.w, "zu");
    ASSERT_EQ(o.tabs().size(), 1u);
    auto pane = window::tab_panes(*o.tabs()[0]).front();
    bool exit_called = false;
    pane->set_on_exit([&] { exit_called = true; });
    // No main loop iteration has run, so the spawn has not completed.
    ASSERT_FALSE(pane->child_pid.get().has_value());
    adw_tab_view_close_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
    EXPECT_TRUE(pane->closed);
    EXPECT_TRUE(o.tabs().empty());
    // ssh fails at once on the closed port; its exit must not reach on_exit.
    // Watched on the signal itself: the pid may come and go within one
    // iteration of the loop.
    bool child_exited = false;
    gobj::connect(pane->terminal.get(), "child-exited", [&](VteTerminal*, int) { child_exited = true; });
    EXPECT_TRUE(run_until([&] { return child_exited; }));
    EXPECT_FALSE(pane->child_pid.get().has_value());
    EXPECT_FALSE(exit_called);
}

// Catches a window close that leaves ssh children running.
TEST(Tabs, ClosingTheWindowHangsUpEverySession) {
    TabWindow o;
    o.press_connect("r1");
    o.press_connect("r2");
    std::vector<terminal::PanePtr> panes;
    for (const auto& tab : o.tabs()) panes.push_back(window::tab_panes(*tab).front());
    std::vector<pid_t> pids;
    for (const auto& pane : panes) {
        ASSERT_TRUE(spawned(pane));
        pids.push_back(*pane->child_pid.get());
    }
    gtk_window_close(GTK_WINDOW(o.w->window));
    for (const auto& pane : panes) EXPECT_TRUE(pane->closed);
    for (pid_t pid : pids) EXPECT_TRUE(run_until([&] { return process_gone(pid); })) << pid;
}

// Catches wrong status texts: the target with and without a user, the
// pane count and SYNC suffix, a missing relay, and the right-hand label.
TEST(StatusLine, TextsFollowTheSelectedTab) {
    TabWindow o;
    {
        auto store = o.config->state->store.borrow_mut();
        store->connections.push_back(relay("web", "web", "Server", "db", 2222));
        store->connections.push_back(relay("std", "std", "Server", "host22", 22));
        store->settings.theme_name = "Nord";
        store->settings.font_family = "Mono";
        store->settings.font_size = 13;
    }
    EXPECT_EQ(o.status(), "Bereit – kein aktives Terminal");

    // ssh to these made-up hosts ends at once; its exit must not close the
    // panes under test.
    auto open = [&](const char* relay_id) {
        window::open_connection_in_new_tab(o.w, relay_id);
        window::tab_panes(*o.tabs().back()).front()->set_on_exit([] {});
    };
    open("web");
    auto tab = o.tabs().back();
    const std::string web = "● " + bidi_isolate("web") + " (" + bidi_isolate("db") + ":2222)";
    EXPECT_EQ(o.status(), web);
    EXPECT_EQ(o.status_right(), bidi_isolate("Nord") + " · " + bidi_isolate("Mono") + " 13pt");

    o.add_pane(tab, "web");
    window::tab_state_changed(o.w);
    EXPECT_EQ(o.status(), web + " · 2 Bereiche");
    tab->sync = true;
    window::tab_state_changed(o.w);
    EXPECT_EQ(o.status(), web + " · 2 Bereiche (SYNC)");

    struct Case {
        const char* relay;
        std::string text;
    } const cases[] = {
        {"std", "● " + bidi_isolate("std") + " (" + bidi_isolate("host22") + ":22)"},
        {"r2", "● " + bidi_isolate("zwei") + " (" + bidi_isolate("admin") + "@" + bidi_isolate("127.0.0.1") + ":" +
                   std::to_string(o.listener.port()) + ")"},
        {"r3", "● " + bidi_isolate("drei") + " (" + bidi_isolate("deploy") + "@" + bidi_isolate("127.0.0.1") + ":" +
                   std::to_string(o.listener.port()) + ")"},
    };
    for (const auto& c : cases) {
        open(c.relay);
        EXPECT_EQ(o.status(), c.text) << c.relay;
    }

    // The relay of the selected tab deleted meanwhile.
    std::erase_if(o.config->state->store.borrow_mut()->connections,
                  [](const Connection& c) { return c.id == "r3"; });
    app::emit_state_event(*o.config->state, app::StateEvent::InventoryChanged);
    EXPECT_EQ(o.status(), "Bereit – kein aktives Terminal");

    // Selecting the two-pane tab again shows its panes.
    adw_tab_view_set_selected_page(o.w->tab_view.get(), tab->page.get());
    EXPECT_EQ(o.status(), web + " · 2 Bereiche (SYNC)");
}

// Catches a status line that names the font size stored in settings.json
// ("4294967295pt") instead of the size the terminals use.
TEST(StatusLine, ShowsTheFontSizeInUse) {
    struct Case {
        const char* stored;
        std::uint32_t kept;
        int applied;
    } const cases[] = {
        {"4294967295", 4294967295u, 96},
        {"1000000000", 1000000000u, 96},
        {"97", 97, 96},
        {"0", 0, 4},
        {"13", 13, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SilentListener listener;
        auto config = fresh_config([&](const std::filesystem::path& dir) {
            spit(dir / "settings.json", std::string(R"({"theme_name": "Nord", "font_family": "Mono", "font_size": )") +
                                            c.stored + "}");
        });
        ASSERT_EQ(config->state->store.borrow()->settings.font_size, c.kept);
        config->state->store.borrow_mut()->connections = {relay("r1", "eins", "Server", "127.0.0.1", listener.port())};
        auto w = shell_test::shown_main_window(config->state);
        window::open_connection_in_new_tab(w, "r1");
        ASSERT_EQ(w->tabs.get().size(), 1u);
        auto pane = window::tab_panes(*w->tabs.get().front()).front();
        const PangoFontDescription* font = vte_terminal_get_font(pane->terminal.get());
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(pango_font_description_get_size(font), c.applied * PANGO_SCALE);
        EXPECT_EQ(std::string(gtk_label_get_text(w->status_right.get())),
                  bidi_isolate("Nord") + " · " + bidi_isolate("Mono") + " " + std::to_string(c.applied) + "pt");
        EXPECT_EQ(config->state->store.borrow()->settings.font_size, c.kept) << "the stored size was changed";
        shell_test::close_and_reap(w);
    }
}

// Catches a status bar shown against the setting, or labels cleared while
// it is hidden.
TEST(StatusLine, HiddenBarKeepsItsLastTexts) {
    TabWindow o;
    o.press_connect("r1");
    const std::string shown = o.status();
    ASSERT_EQ(shown.rfind("● " + bidi_isolate("eins") + " (" + bidi_isolate("127.0.0.1") + ":", 0), 0u) << shown;
    o.settings().show_statusbar = false;
    o.press_connect("r2");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(o.w->statusbar.get())));
    EXPECT_EQ(o.status(), shown);
    o.settings().show_statusbar = true;
    window::tab_state_changed(o.w);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(o.w->statusbar.get())));
    EXPECT_EQ(o.status().rfind("● " + bidi_isolate("zwei") + " (" + bidi_isolate("admin") + "@", 0), 0u) << o.status();
}

namespace {

// The x positions (Pango units) of the middles of the characters shown from
// `host` to the end of the `port` after it, in the text's logical order; the
// invisible format characters in between are left out. Empty when the
// layout does not show them all.
std::vector<int> laid_out_positions(PangoLayout* layout, const std::string& host, const std::string& port) {
    const std::string text = pango_layout_get_text(layout);
    const auto begin = text.find(host);
    const auto port_at = begin == std::string::npos ? begin : text.find(port, begin + host.size());
    if (port_at == std::string::npos || pango_layout_is_ellipsized(layout)) return {};
    std::vector<int> xs;
    for (const char* p = text.c_str() + begin; p < text.c_str() + port_at + port.size(); p = g_utf8_next_char(p)) {
        if (g_unichar_type(g_utf8_get_char(p)) == G_UNICODE_FORMAT) continue;
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, static_cast<int>(p - text.c_str()), &pos);
        // Right-to-left characters have a negative width.
        xs.push_back(pos.x + pos.width / 2);
    }
    return xs;
}

}  // namespace

// Catches a user text that reorders the text around it where it is shown:
// a U+202E in a relay or user name turned 127.0.0.1:PORT into its mirror
// image in the status line, the tab's tooltip, the sidebar's subtitle and
// the chooser's rows; a PDI of the name's own would close an isolation
// early and let the override out again; and a right-to-left name at a
// line's start, isolated without a left-to-right mark ahead of it, turned
// the whole line right to left, the port before the host.
TEST(ShownNames, KeepHostAndPortInOrder) {
    SilentListener listener;
    const std::string port = std::to_string(listener.port());
    auto config = fresh_config();
    {
        auto store = config->state->store.borrow_mut();
        store->folders = {"Server"};
        store->settings.show_user_host_in_sidebar = true;
        // Room for the subtitles: an ellipsized text hides what is checked.
        store->settings.sidebar_width = 600;
        store->connections = {
            relay("override", "\u202Ew", "Server", "127.0.0.1", listener.port(), "\u202Eu"),
            relay("closing", "w\u2069\u202E", "Server", "127.0.0.1", listener.port(), "u\u2069\u202E"),
            relay("hebrew", "\u05E9\u05E8\u05EA", "Server", "127.0.0.1", listener.port(), "\u05D0"),
        };
    }
    auto w = shell_test::shown_main_window(config->state);
    for (const char* id : {"override", "closing", "hebrew"}) {
        SCOPED_TRACE(id);
        window::open_connection_in_new_tab(w, id);
        ASSERT_FALSE(w->tabs.get().empty());
        window::tab_panes(*w->tabs.get().back()).front()->set_on_exit([] {});
        AdwTabPage* page = w->tabs.get().back()->page.get();
        window::chooser::show_server_chooser(w, [](std::string) {});
        auto chooser = w->chooser.get();
        ASSERT_TRUE(chooser);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(chooser->popover.get())); }));
        ASSERT_TRUE(shell_test::run_frames(GTK_WIDGET(w->window), 3));

        auto caption_of = [](GtkWidget* row) {
            GtkWidget* label = row ? find_widget(row, [](GtkWidget* x) {
                return GTK_IS_LABEL(x) && (gtk_widget_has_css_class(x, "caption") ||
                                           gtk_widget_has_css_class(x, "subtitle"));
            }) : nullptr;
            return label ? gtk_label_get_layout(GTK_LABEL(label)) : nullptr;
        };
        GtkWidget* tab = find_widget(GTK_WIDGET(w->tab_bar.get()), [page](GtkWidget* x) {
            const char* tip = gtk_widget_get_tooltip_markup(x);
            return g_str_equal(G_OBJECT_TYPE_NAME(x), "AdwTab") && g_strcmp0(tip, adw_tab_page_get_tooltip(page)) == 0;
        });
        // The tooltip as the tab hands it to its tooltip label.
        gobj::Ref<PangoLayout> tooltip;
        if (tab) {
            tooltip = gobj::Ref<PangoLayout>::adopt(gtk_widget_create_pango_layout(tab, nullptr));
            pango_layout_set_markup(tooltip.get(), gtk_widget_get_tooltip_markup(tab), -1);
        }
        GtkWidget* relay_row = nullptr;
        for (const auto& row : chooser->rows)
            if (!row.is_duplicate_row && row.relay_id == id) relay_row = GTK_WIDGET(row.row.get());

        struct Place {
            const char* name;
            PangoLayout* layout;
        } const places[] = {
            {"status line", gtk_label_get_layout(w->status_left.get())},
            {"tab tooltip", tooltip.get()},
            {"sidebar subtitle",
             caption_of(find_by_name(GTK_WIDGET(w->sidebar.get()->list.get()), ("relay-" + std::string(id)).c_str()))},
            {"chooser's same-relay row", caption_of(GTK_WIDGET(chooser->rows.front().row.get()))},
            {"chooser's relay row", caption_of(relay_row)},
        };
        for (const auto& place : places) {
            ASSERT_NE(place.layout, nullptr) << place.name;
            const std::vector<int> xs = laid_out_positions(place.layout, "127.0.0.1", port);
            ASSERT_FALSE(xs.empty()) << place.name << " does not show " << pango_layout_get_text(place.layout);
            EXPECT_EQ(std::adjacent_find(xs.begin(), xs.end(), std::greater_equal<>()), xs.end())
                << place.name << " reorders " << pango_layout_get_text(place.layout) << ": "
                << ::testing::PrintToString(xs);
        }
        gtk_popover_popdown(chooser->popover.get());
        ASSERT_TRUE(run_until([&] { return !w->chooser.get(); }));
    }
    shell_test::close_and_reap(w);
}

// Catches a tab tooltip with an Arabic name that runs right to left as GTK
// shows it, the name right of its target ("(user@127.0.0.1:PORT) name"),
// unlike the status line: the tooltip window's own label lays it out, with
// the pointer on the tab, not the tab's layout the test above reads.
TEST(ShownNames, TabTooltipAsShownRunsLeftToRight) {
    SilentListener listener;
    const std::string port = std::to_string(listener.port());
    const std::string name = "\u062E\u0627\u062F\u0645";
    auto config = fresh_config();
    {
        auto store = config->state->store.borrow_mut();
        store->folders = {"Server"};
        store->connections = {relay("arabic", name, "Server", "127.0.0.1", listener.port(), "user")};
    }
    auto w = shell_test::shown_main_window(config->state);
    window::open_connection_in_new_tab(w, "arabic");
    ASSERT_FALSE(w->tabs.get().empty());
    window::tab_panes(*w->tabs.get().back()).front()->set_on_exit([] {});
    AdwTabPage* page = w->tabs.get().back()->page.get();
    ASSERT_TRUE(shell_test::run_frames(GTK_WIDGET(w->window), 3));
    GtkWidget* tab = find_widget(GTK_WIDGET(w->tab_bar.get()), [](GtkWidget* x) {
        return g_str_equal(G_OBJECT_TYPE_NAME(x), "AdwTab");
    });
    ASSERT_NE(tab, nullptr);
    const auto bounds = screen::screen_bounds(tab);
    ASSERT_TRUE(bounds);

    // Onto the tab, then a step within it: GTK starts a tooltip on motion.
    const std::string middle = std::to_string(static_cast<int>(bounds->origin.x + bounds->size.width / 2)) + " " +
                               std::to_string(static_cast<int>(bounds->origin.y + bounds->size.height / 2));
    ASSERT_EQ(std::system(("xdotool mousemove " + middle + " sleep 0.2 mousemove_relative 1 0").c_str()), 0);
    GtkWidget* label = nullptr;
    ASSERT_TRUE(run_until([&] {
        GtkWidget* tooltip = find_widget(GTK_WIDGET(w->window), [](GtkWidget* x) {
            return g_str_equal(gtk_widget_get_css_name(x), "tooltip") && gtk_widget_get_mapped(x);
        });
        label = tooltip ? find_widget(tooltip, [](GtkWidget* x) { return GTK_IS_LABEL(x); }) : nullptr;
        return label && g_strcmp0(gtk_label_get_label(GTK_LABEL(label)), adw_tab_page_get_tooltip(page)) == 0;
    })) << "no tooltip shown for the tab";
    ASSERT_TRUE(shell_test::run_frames(label, 2));

    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    const std::string text = pango_layout_get_text(layout);
    const auto name_at = text.find(name);
    ASSERT_NE(name_at, std::string::npos) << text;
    int name_right = std::numeric_limits<int>::min();
    for (std::size_t i = name_at; i < name_at + name.size(); i = g_utf8_next_char(text.c_str() + i) - text.c_str()) {
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, static_cast<int>(i), &pos);
        name_right = std::max({name_right, pos.x, pos.x + pos.width});
    }
    const std::vector<int> target = laid_out_positions(layout, "user", port);
    ASSERT_FALSE(target.empty()) << text;
    EXPECT_LT(name_right, target.front()) << "the name stands right of its target: " << text;
    EXPECT_TRUE(std::adjacent_find(target.begin(), target.end(), std::greater_equal<>()) == target.end())
        << "the target is reordered: " << ::testing::PrintToString(target);
    shell_test::close_and_reap(w);
}

// Catches dimming a lone pane, a dim factor not clamped, dimming at the
// no-dim threshold, or a focused pane left unmarked.
TEST(PaneFocus, StylesFollowTheDimSetting) {
    struct Case {
        double dim;
        int panes;
        double inactive_opacity;
        bool inactive_class;
        bool focus_marked;
    } const cases[] = {
        {0.2, 1, 1.0, false, false}, {0.2, 2, 0.5, true, true},   {0.7, 2, 0.7, true, true},
        {1.7, 2, 1.0, false, true},  {0.999, 2, 1.0, false, true},
        // Just below the threshold the pane is marked inactive, and its
        // opacity, kept in 1/255 steps by GTK, is a full 1.0: nothing dims.
        {0.9985, 2, 1.0, true, true},
    };
    for (const auto& c : cases) {
        TabWindow o;
        o.settings().inactive_pane_dim = c.dim;
        o.press_connect("r1");
        auto tab = o.tabs()[0];
        auto first = window::tab_panes(*tab).front();
        terminal::PanePtr second;
        if (c.panes == 2) second = o.add_pane(tab, "r1");  // focused
        window::update_pane_focus_styles(*tab);
        GtkWidget* inactive = GTK_WIDGET(first->container.get());
        // GTK keeps the opacity in steps of 1/255.
        EXPECT_NEAR(gtk_widget_get_opacity(inactive), c.inactive_opacity, 0.003) << c.dim;
        EXPECT_EQ(gtk_widget_has_css_class(inactive, "pane-inactive"), c.inactive_class) << c.dim;
        EXPECT_FALSE(gtk_widget_has_css_class(inactive, "pane-focused")) << c.dim;
        if (second) {
            GtkWidget* focused = GTK_WIDGET(second->container.get());
            EXPECT_EQ(gtk_widget_has_css_class(focused, "pane-focused"), c.focus_marked) << c.dim;
            EXPECT_EQ(gtk_widget_has_css_class(focused, "focused"), c.focus_marked) << c.dim;
            EXPECT_FALSE(gtk_widget_has_css_class(focused, "pane-inactive")) << c.dim;
            EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(focused), 1.0) << c.dim;
        }
    }
}

// Catches a pane focus that does not move the tab's focused pane, styles
// that do not follow it, focus on an unknown pane accepted, or a pane left
// dimmed when it is alone again.
TEST(PaneFocus, FocusCallbackMovesTheMarks) {
    TabWindow o;
    o.settings().inactive_pane_dim = 0.6;
    o.press_connect("r1");
    auto tab = o.tabs()[0];
    auto first = window::tab_panes(*tab).front();
    auto second = o.add_pane(tab, "r2");
    // The installed callback, as the terminal runs it on focus.
    (*first->on_focus.get())();
    EXPECT_EQ(tab->layout.borrow()->focused, 1u);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(first->container.get()), "pane-focused"));
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(second->container.get()), "pane-inactive"));
    EXPECT_NEAR(gtk_widget_get_opacity(GTK_WIDGET(second->container.get())), 0.6, 0.003);
    EXPECT_EQ(o.status().rfind("● " + bidi_isolate("eins") + " ", 0), 0u) << o.status();

    window::on_pane_focus(o.w, tab->id, 99);
    EXPECT_EQ(tab->layout.borrow()->focused, 1u);

    window::on_pane_focus(o.w, tab->id, 2);
    EXPECT_EQ(tab->layout.borrow()->focused, 2u);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(first->container.get()), "pane-inactive"));
    EXPECT_EQ(o.status().rfind("● " + bidi_isolate("zwei") + " ", 0), 0u) << o.status();

    // Back to one pane (as closing a split leaves it).
    std::erase_if(*tab->panes.borrow_mut(), [](const auto& entry) { return entry.first == 1; });
    layout::layout_remove_pane(*tab->layout.borrow_mut(), 1);
    window::update_pane_focus_styles(*tab);
    GtkWidget* alone = GTK_WIDGET(second->container.get());
    for (const char* name : {"pane-focused", "focused", "pane-inactive"})
        EXPECT_FALSE(gtk_widget_has_css_class(alone, name)) << name;
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(alone), 1.0);
}

// Catches a real keyboard focus on a terminal that does not reach the
// tab's layout (the callback not installed, or installed for another pane).
TEST(PaneFocus, KeyboardFocusOnATerminal) {
    TabWindow o;
    o.press_connect("r1");
    auto tab = o.tabs()[0];
    auto first = window::tab_panes(*tab).front();
    o.add_pane(tab, "r1");
    // Only the first pane has the tab's callbacks; the fixture's second
    // pane is focused in the layout and the first one takes the keyboard.
    ASSERT_EQ(tab->layout.borrow()->focused, 2u);
    gtk_widget_grab_focus(GTK_WIDGET(tab->panes.borrow()->back().second->terminal.get()));
    gtk_widget_grab_focus(GTK_WIDGET(first->terminal.get()));
    EXPECT_TRUE(run_until([&] { return tab->layout.borrow()->focused == 1u; }));
}

// Catches a row activation that selects the wrong page, or a selected tab
// whose terminal does not get the keyboard.
TEST(RightTabList, RowActivationSelectsThePage) {
    TabWindow o;
    window::set_tab_chrome(*o.w, window::TabChrome::RightList);
    for (const char* id : {"r1", "r2", "r3"}) o.press_connect(id);
    adw_tab_view_set_selected_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
    GtkListBoxRow* third = gtk_list_box_get_row_at_index(o.w->right_list.get(), 2);
    ASSERT_NE(third, nullptr);
    g_signal_emit_by_name(o.w->right_list.get(), "row-activated", third);
    EXPECT_EQ(o.selected(), o.tabs()[2]->page.get());
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(o.w->window)),
              GTK_WIDGET(window::tab_panes(*o.tabs()[2]).front()->terminal.get()));
    EXPECT_EQ(o.status().rfind("● " + bidi_isolate("drei") + " ", 0), 0u) << o.status();
    // The list's row for the selected tab is the marked one.
    GtkListBoxRow* marked = gtk_list_box_get_row_at_index(o.w->right_list.get(), 2);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(marked), "tab-sidebar-active"));
}

// Catches a right tab list that stays empty or stale when it is shown after
// tabs were opened and closed behind the tab bar (toggle, zen mode).
TEST(RightTabList, BuiltWhenShownAndEmptiedWhenHidden) {
    TabWindow o;
    for (const char* id : {"r1", "r2", "r3"}) o.press_connect(id);
    auto rows = [&] {
        int n = 0;
        for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(o.w->right_list.get())); c;
             c = gtk_widget_get_next_sibling(c))
            ++n;
        return n;
    };
    EXPECT_EQ(rows(), 0);
    window::set_tab_chrome(*o.w, window::TabChrome::RightList);
    ASSERT_EQ(rows(), 3);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(gtk_list_box_get_row_at_index(o.w->right_list.get(), 1))), "zwei");
    window::set_tab_chrome(*o.w, window::TabChrome::TabBar);
    EXPECT_EQ(rows(), 0);
    adw_tab_view_close_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
    ASSERT_TRUE(run_until([&] { return o.tabs().size() == 2; }));
    window::set_tab_chrome(*o.w, window::TabChrome::RightList);
    ASSERT_EQ(rows(), 2);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(gtk_list_box_get_row_at_index(o.w->right_list.get(), 0))), "zwei");
}

// Catches an unknown relay that opens an empty tab or a question.
TEST(Connect, UnknownRelayDoesNothing) {
    TabWindow o;
    window::connect_relay(o.w, "gibtsnicht", window::SwitchForm::Full);
    window::open_connection_in_new_tab(o.w, "gibtsnicht");
    EXPECT_TRUE(o.tabs().empty());
    EXPECT_EQ(o.stack_page(), "empty");
    EXPECT_EQ(compat::visible_dialog(GTK_WINDOW(o.w->window)), nullptr);
}

// Catches the question not asked for a relay already open, a wrong answer
// mapping (Enter, Escape, the switch button), a switch that lands on
// another tab, and the select-only form moving more than the page.
TEST(Connect, AlreadyOpenQuestionBothAnswers) {
    struct Case {
        const char* how;
        window::SwitchForm form;
        std::size_t tabs_after;
    } const cases[] = {
        {"enter", window::SwitchForm::Full, 3},
        {"escape", window::SwitchForm::Full, 2},
        {"button", window::SwitchForm::Full, 2},
        {"button", window::SwitchForm::SelectOnly, 2},
        {"enter", window::SwitchForm::SelectOnly, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TabWindow o;
        o.press_connect("r1");
        o.press_connect("r2");
        auto shows_r1 = o.tabs()[0];
        ASSERT_EQ(o.selected(), o.tabs()[1]->page.get());
        window::connect_relay(o.w, "r1", c.form);
        EXPECT_EQ(o.tabs().size(), 2u);
        TravenaAlertDialog* question = o.question();
        ASSERT_NE(question, nullptr);
        EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(question)), "duplicate-dialog");
        EXPECT_NE(shell_test::find_label(GTK_WIDGET(question),
                                         "„" + bidi_isolate("eins") +
                                             "“ ist bereits in einem Tab geöffnet. Soll ein weiteres Terminal "
                                         "für dieses Relais starten?"),
                  nullptr);
        shell_test::FinalizeWatch watch(question);
        std::string how = c.how;
        if (how == "enter") {
            gtk_widget_activate_default(GTK_WIDGET(question));
        } else if (how == "escape") {
            gtk_widget_activate_action(GTK_WIDGET(question), "window.close", nullptr);
        } else {
            GtkWidget* button = find_widget(GTK_WIDGET(question), [](GtkWidget* x) {
                return GTK_IS_BUTTON(x) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(x)), "Zum Tab wechseln") == 0;
            });
            ASSERT_NE(button, nullptr);
            g_signal_emit_by_name(button, "clicked");
        }
        ASSERT_TRUE(run_until([&] { return watch.finalized(); }));
        ASSERT_EQ(o.tabs().size(), c.tabs_after);
        if (c.tabs_after == 3) {
            EXPECT_EQ(o.selected(), o.tabs()[2]->page.get());
            EXPECT_EQ(window::tab_panes(*o.tabs()[2]).front()->connection_id, "r1");
        } else {
            EXPECT_EQ(o.selected(), shows_r1->page.get());
            EXPECT_EQ(o.stack_page(), "tabs");
            EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(o.w->window)),
                      GTK_WIDGET(window::tab_panes(*shows_r1).front()->terminal.get()));
        }
        shows_r1.reset();
    }
}

// Catches the switch answer after the shown tab was closed meanwhile
// opening a tab or touching the closed page.
TEST(Connect, SwitchToAClosedTabDoesNothingHarmful) {
    TabWindow o;
    o.press_connect("r1");
    o.press_connect("r2");
    auto shows_r1 = o.tabs()[0];
    window::connect_relay(o.w, "r1", window::SwitchForm::Full);
    TravenaAlertDialog* question = o.question();
    ASSERT_NE(question, nullptr);
    shell_test::FinalizeWatch watch(question);
    adw_tab_view_close_page(o.w->tab_view.get(), shows_r1->page.get());
    ASSERT_EQ(o.tabs().size(), 1u);
    gtk_widget_activate_action(GTK_WIDGET(question), "window.close", nullptr);
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_EQ(o.tabs().size(), 1u);
    EXPECT_EQ(o.pages(), 1);
    EXPECT_EQ(o.selected(), o.tabs()[0]->page.get());
}

namespace {

// The ssh processes whose command line names the port, with their state
// letter (a reaped or zombie process has no command line left).
std::vector<std::pair<pid_t, char>> ssh_processes_for_port(std::uint16_t port) {
    std::vector<std::pair<pid_t, char>> found;
    const std::string needle = std::string("-p") + '\0' + std::to_string(port) + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = slurp(entry.path() / "cmdline");
        if (!cmdline.starts_with(std::string("ssh") + '\0') || cmdline.find(needle) == std::string::npos) continue;
        const std::string stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        found.emplace_back(static_cast<pid_t>(std::stoi(name)), state);
    }
    return found;
}

}  // namespace

// Catches an ssh child that outlives the tab it was started for when the
// tab closes before the spawn has completed, and such a child left
// unreaped.
TEST(Tabs, ClosingWhileStartingLeavesNoSsh) {
    TabWindow o;
    window::open_connection_in_new_tab(o.w, "r1");
    ASSERT_EQ(o.tabs().size(), 1u);
    std::weak_ptr<terminal::TerminalPane> pane = window::tab_panes(*o.tabs()[0]).front();
    adw_tab_view_close_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
    EXPECT_TRUE(o.tabs().empty());
    // Long enough for the spawn to complete and ssh to reach the listener.
    shell_test::run_for(3s);
    EXPECT_TRUE(pane.expired());
    EXPECT_TRUE(run_until([&] { return ssh_processes_for_port(o.listener.port()).empty(); }, 15s))
        << ::testing::PrintToString(ssh_processes_for_port(o.listener.port()));
}

// Catches a tab whose ssh failed on its own (status 255) that vanishes
// before ssh's message can be read, and such a tab that cannot be closed or
// leaves a child or its terminal behind.
TEST(Tabs, FailedSshKeepsItsTabUntilClosed) {
    struct Case {
        const char* label;
        std::string host;
        const char* message;  // ssh's own
    } const cases[] = {
        {"refused port", "127.0.0.1", "Connection refused"},
        {"unknown host", "gibtsnicht.invalid", "Could not resolve hostname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TabWindow o;
        const std::uint16_t port = net_test::closed_port();
        o.config->state->store.borrow_mut()->connections.push_back(relay("kaputt", "kaputt", "Server", c.host, port));
        app::emit_state_event(*o.config->state, app::StateEvent::InventoryChanged);
        o.press_connect("kaputt");
        ASSERT_EQ(o.tabs().size(), 1u);
        auto pane = window::tab_panes(*o.tabs()[0]).front();
        ASSERT_TRUE(vte_test::wait_for_text(pane->terminal.get(), "ssh beendet mit Status 255"))
            << vte_test::terminal_text(pane->terminal.get());
        EXPECT_NE(vte_test::terminal_text(pane->terminal.get()).find(c.message), std::string::npos);
        ASSERT_EQ(o.tabs().size(), 1u);
        EXPECT_EQ(window::tab_panes(*o.tabs()[0]).front(), pane);
        EXPECT_EQ(o.stack_page(), "tabs");
        EXPECT_EQ(o.status().rfind("● " + bidi_isolate("kaputt") + " ", 0), 0u) << o.status();
        EXPECT_FALSE(pane->child_pid.get().has_value());
        // Input into the kept pane goes nowhere, quietly.
        vte_terminal_feed_child(pane->terminal.get(), "x\r", 2);

        shell_test::FinalizeWatch terminal_watch(pane->terminal.get());
        adw_tab_view_close_page(o.w->tab_view.get(), o.tabs()[0]->page.get());
        EXPECT_TRUE(pane->closed);
        EXPECT_TRUE(o.tabs().empty());
        EXPECT_EQ(o.stack_page(), "empty");
        pane.reset();
        EXPECT_TRUE(run_until([&] { return terminal_watch.finalized(); }));
        EXPECT_TRUE(ssh_processes_for_port(port).empty()) << ::testing::PrintToString(ssh_processes_for_port(port));
    }
}

// Catches a last tab whose closing leaves the focus on nothing, so the keys
// typed next go nowhere, whichever way it closes: Enter in its pane left
// without a session, its close button, its session's exit.
TEST(Tabs, ClosingTheLastTabGivesTheFocusToTheSidebarSearch) {
    shell_test::LocalShell shell;
    enum class Way { EnterInADroppedPane, CloseButton, SessionExit };
    struct Case {
        const char* label;
        Way way;
    } const cases[] = {
        {"Enter in a dropped pane", Way::EnterInADroppedPane},
        {"close button", Way::CloseButton},
        {"session exit", Way::SessionExit},
    };
    TabWindow o;
    GtkWidget* search = GTK_WIDGET(o.w->sidebar.get()->search.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        window::open_connection_in_new_tab(o.w, "r1");
        ASSERT_EQ(o.tabs().size(), 1u);
        auto pane = window::tab_panes(*o.tabs()[0]).front();
        VteTerminal* terminal = pane->terminal.get();
        ASSERT_TRUE(vte_test::wait_for_text(terminal, shell_test::LocalShell::PROMPT));
        ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(GTK_WIDGET(terminal)); }));
        auto send = [&](std::string_view bytes) {
            vte_terminal_feed_child(terminal, bytes.data(), static_cast<gssize>(bytes.size()));
        };
        switch (c.way) {
        case Way::EnterInADroppedPane:
            send("exit 255\n");
            ASSERT_TRUE(vte_test::wait_for_text(terminal, "Eingabetaste schließt den Bereich."));
            ASSERT_TRUE(real_input::xdotool("key Return"));
            break;
        case Way::CloseButton: {
            GtkWidget* button = find_widget(GTK_WIDGET(o.w->tab_bar.get()), [](GtkWidget* x) {
                return GTK_IS_BUTTON(x) && gtk_widget_has_css_class(x, "tab-close-button") && gtk_widget_get_mapped(x);
            });
            ASSERT_NE(button, nullptr);
            const auto bounds = screen::screen_bounds(button);
            ASSERT_TRUE(bounds);
            ASSERT_TRUE(real_input::click_at(*bounds));
            break;
        }
        case Way::SessionExit: send("exit\n"); break;
        }
        pane.reset();
        ASSERT_TRUE(run_until([&] { return o.tabs().empty(); }));
        ASSERT_TRUE(real_input::type("abc"));
        EXPECT_TRUE(run_until([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(search)), "abc") == 0; }))
            << "the search holds \"" << gtk_editable_get_text(GTK_EDITABLE(search)) << "\"";
        gtk_editable_set_text(GTK_EDITABLE(search), "");
    }
}

// Catches a relay whose password lies in the locked vault that opens a
// pane (which could only fail for want of the password) instead of asking
// through the vault gate, or that opens one after the gate is dismissed.
TEST(Connect, PasswordInTheLockedVaultAsksThroughTheGate) {
    TabWindow o;
    {
        auto store = o.config->state->store.borrow_mut();
        Connection c = relay("tresor", "Tresor-Relais", "Server", "127.0.0.1", o.listener.port());
        c.password_ref = "6f1b2c3d00004000800000000000000a";
        store->connections.push_back(std::move(c));
    }
    app::emit_state_event(*o.config->state, app::StateEvent::InventoryChanged);
    o.press_connect("tresor");
    EXPECT_TRUE(o.tabs().empty());
    GtkWindow* gate = compat::visible_dialog(GTK_WINDOW(o.w->window));
    ASSERT_NE(gate, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(gate)), "vault-unlock-dialog");
    // Without a vault file the gate offers to create one.
    EXPECT_STREQ(gtk_window_get_title(gate), "Tresor anlegen");
    compat::dialog_force_close(gate);
    shell_test::run_for(300ms);
    EXPECT_TRUE(o.tabs().empty());
    EXPECT_EQ(compat::visible_dialog(GTK_WINDOW(o.w->window)), nullptr);
}

// Catches a deferred opening that runs before the vault is open, goes to
// the gate with the wrong reason, asks the already-open question again or
// opens a tab for another relay once the gate runs it.
TEST(Connect, DeferredOpeningWaitsForTheGate) {
    TabWindow o;
    std::vector<VaultUnlockReason> reasons;
    std::vector<std::function<void()>> held;
    int questions = 0;
    o.w->hooks.set(std::make_shared<window::WindowHooks>(window::WindowHooks{
        [&](const window::WindowPtr&, std::string, std::function<void(bool)>) { ++questions; },
        [&](const window::WindowPtr&, VaultUnlockReason reason, std::function<void()> operation) {
            reasons.push_back(reason);
            held.push_back(std::move(operation));
        }}));
    o.press_connect("r1");
    ASSERT_EQ(o.tabs().size(), 1u);
    window::open_tab_when_unlocked(o.w, VaultUnlockReason::OpenRelay, "r1");
    EXPECT_EQ(o.tabs().size(), 1u);
    ASSERT_EQ(reasons, std::vector<VaultUnlockReason>{VaultUnlockReason::OpenRelay});
    held.front()();
    ASSERT_EQ(o.tabs().size(), 2u);
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(window::tab_panes(*o.tabs()[1]).front()->connection_id, "r1");
    EXPECT_EQ(o.tabs()[1]->panes.borrow()->front().first, 2u);
}
