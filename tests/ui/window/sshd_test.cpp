// Opening a relay with a stored password through the window's own connect
// path against a real sshd on 127.0.0.1: the sidebar's "Verbinden", the
// tab, the login served by the askpass broker to this binary in its askpass
// mode (see main.cpp), and the hang-up when the tab closes.
//
// The outer test (as root) sets up the account and sshd and runs this
// binary again as the account, in a D-Bus session of its own on the same X
// display, since ssh keeps known_hosts below the passwd home of its user.

#include "real_input.hpp"
#include "screen.hpp"
#include "shell_support.hpp"
#include "vte_support.hpp"

#include "sshd_inner.hpp"
#include "support/sshd_fixture.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

using namespace shell_test;
using namespace std::chrono_literals;
using sshd_ui::account_password;
using sshd_ui::env_or_empty;

namespace {

constexpr const char* INNER_FLAG = "TRAVENA_WINDOW_SSHD_INNER";
bool inner_run() { return std::getenv(INNER_FLAG) != nullptr; }

std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

bool logged_in(const terminal::PanePtr& pane, const std::string& tag) {
    return vte_test::answers(pane->terminal.get(), "echo UP-$((6*7))-" + tag + "\n", "UP-42-" + tag);
}

// The main window shown over `config`, whose one relay logs into the test
// sshd as its account with the stored password; null when it never maps.
window::WindowPtr shown_window_with_e2e_relay(Config& config, const std::string& password) {
    {
        auto store = config.state->store.borrow_mut();
        store->folders = {"Server"};
        store->connections.push_back(sshd_ui::e2e_relay("e2e", "Testserver", password));
    }
    auto w = window::build_main_window(shell_test::application(), config.state);
    window::present_main_window(w, false);
    if (!run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); })) return nullptr;
    return w;
}

}  // namespace

// Catches any break between the sidebar's connect button and a remote
// shell, and a closed tab whose ssh session stays up.
TEST(WindowSshd, ConnectButtonLogsIn) {
    sshd_ui::run_outer(INNER_FLAG, "ui_window_test", "WindowSshdAsAccount.StoredPassword*", 1);
}

// Catches synchronised input between logged-in sessions that carries the
// terminals' own answers to remote queries, or no longer carries typing,
// pastes and input-method commits.
TEST(WindowSshd, SynchronisedInputBetweenSessions) {
    sshd_ui::run_outer(INNER_FLAG, "ui_window_test", "WindowSshdAsAccount.SynchronisedInput*", 1);
}

// Catches a pane left without a session in a split that Enter does not
// close, or closes together with more than itself, and a held Enter that
// goes on into the pane that takes the focus.
TEST(WindowSshd, DroppedPaneClosesOnEnter) {
    sshd_ui::run_outer(INNER_FLAG, "ui_window_test", "WindowSshdAsAccount.DroppedPane*", 2);
}

// Catches a relay opened from the sidebar that does not log in with its
// stored password, a password in the child's environment, and a closed tab
// that leaves the ssh process running.
TEST(WindowSshdAsAccount, StoredPasswordThroughTheConnectButton) {
    if (!inner_run()) GTEST_SKIP() << "runs inside WindowSshd as the test account";
    const std::string password = account_password();
    auto config = fresh_config();
    auto w = shown_window_with_e2e_relay(*config, password);
    ASSERT_TRUE(w);

    GtkWidget* row = find_by_name(GTK_WIDGET(w->sidebar.get()->list.get()), "relay-e2e");
    ASSERT_NE(row, nullptr);
    GtkWidget* button = find_widget(row, [](GtkWidget* x) {
        return GTK_IS_BUTTON(x) && g_strcmp0(gtk_widget_get_tooltip_text(x), "Verbinden") == 0;
    });
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");

    auto tabs = w->tabs.get();
    ASSERT_EQ(tabs.size(), 1u);
    auto pane = window::tab_panes(*tabs[0]).front();
    ASSERT_TRUE(run_until([&] { return pane->child_pid.get().has_value(); }))
        << vte_test::terminal_text(pane->terminal.get());
    const pid_t pid = *pane->child_pid.get();

    ASSERT_TRUE(vte_test::answers(pane->terminal.get(), "echo WIN-$((6*7))-$(id -un)\n",
                                  "WIN-42-" + env_or_empty("E2E_USER")))
        << vte_test::terminal_text(pane->terminal.get());
    EXPECT_EQ(std::string(gtk_label_get_text(w->status_left.get())),
              "● " + bidi_isolate("Testserver") + " (" + bidi_isolate(env_or_empty("E2E_USER")) + "@" +
                  bidi_isolate("127.0.0.1") + ":" + env_or_empty("E2E_PORT") + ")");
    for (const auto& entry : vte_test::process_environ(pid)) EXPECT_EQ(entry.find(password), std::string::npos);

    adw_tab_view_close_page(w->tab_view.get(), tabs[0]->page.get());
    tabs.clear();
    EXPECT_TRUE(pane->closed);
    EXPECT_TRUE(run_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
    EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(w->stack.get())), "empty");
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}

// Catches a terminal's answer to its remote program's query (cursor
// position report, device attributes) sent into the other sessions of a
// synchronised tab as if typed, and typing, a paste or an input method's
// later commit that does not reach every session exactly once.
TEST(WindowSshdAsAccount, SynchronisedInputCarriesOnlyWhatTheUserEnters) {
    if (!inner_run()) GTEST_SKIP() << "runs inside WindowSshd as the test account";
    const std::string password = account_password();
    auto config = fresh_config();
    auto w = shown_window_with_e2e_relay(*config, password);
    ASSERT_TRUE(w);
    real_input::InputMethodWatch input_method;

    window::open_connection_in_new_tab(w, "e2e");
    auto tab = w->tabs.get().front();
    window::split::split_grid(w);
    const auto panes = window::tab_panes(*tab);
    ASSERT_EQ(panes.size(), 4u);
    for (std::size_t i = 0; i < panes.size(); ++i)
        ASSERT_TRUE(logged_in(panes[i], std::to_string(i))) << vte_test::terminal_text(panes[i]->terminal.get());

    window::toggle_sync_input(w);
    ASSERT_TRUE(tab->sync);
    const auto source = panes.front();
    const layout::PaneId source_id = tab->panes.borrow()->front().first;
    gtk_widget_grab_focus(GTK_WIDGET(source->terminal.get()));
    window::on_pane_focus(w, tab->id, source_id);

    auto every_pane_shows = [&](std::string_view text) {
        return run_until([&] {
            for (const auto& p : panes)
                if (vte_test::terminal_text(p->terminal.get()).find(text) == std::string::npos) return false;
            return true;
        });
    };
    auto once_in_every_pane = [&](std::string_view text) {
        for (const auto& p : panes) {
            const std::string shown = vte_test::terminal_text(p->terminal.get());
            EXPECT_EQ(count(shown, text), 1u) << text << " in\n" << shown;
        }
    };

    // Typed once into the source, the line runs in every session: each asks
    // its terminal for the cursor position and the device attributes, and
    // counts the answers' final bytes (R and c) that come in until two
    // seconds pass without any. Each terminal answers its own session once.
    ASSERT_TRUE(real_input::type_line(
        "f=$(mktemp); stty raw -echo; printf '\\033[6n\\033[c'; dd bs=1 count=1 of=$f 2>/dev/null; "
        "stty min 0 time 20; cat >>$f; stty sane; echo \"ANS$((0)):$(tr -cd Rc <$f | wc -c):\"; rm -f $f"));
    ASSERT_TRUE(every_pane_shows("ANS0:"));
    once_in_every_pane("ANS0:2:");

    // A paste, read by the pane itself.
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(source->terminal.get())), "echo PASTE-$((2*3))-\n");
    ASSERT_TRUE(real_input::xdotool("key ctrl+shift+v"));
    ASSERT_TRUE(every_pane_shows("PASTE-6-"));

    // An input method that commits after its key event is over.
    ASSERT_TRUE(input_method.commit("echo LATE-$((4+4))-"));
    ASSERT_TRUE(vte_test::wait_for_text(source->terminal.get(), "LATE-$((4+4))-"));
    ASSERT_TRUE(real_input::xdotool("key Return"));
    ASSERT_TRUE(every_pane_shows("LATE-8-"));

    // Whatever was still on its way has arrived with the marker line.
    ASSERT_TRUE(real_input::type_line("echo END-$((1+1))-"));
    ASSERT_TRUE(every_pane_shows("END-2-"));
    once_in_every_pane("PASTE-6-");
    once_in_every_pane("LATE-8-");
    once_in_every_pane("END-2-");

    std::vector<pid_t> pids;
    for (const auto& p : panes)
        if (auto pid = p->child_pid.get()) pids.push_back(*pid);
    adw_tab_view_close_page(w->tab_view.get(), tab->page.get());
    tab.reset();
    for (pid_t pid : pids) EXPECT_TRUE(run_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}

namespace {

// A real click into the pane's terminal, which takes the keyboard focus.
bool click_into(const terminal::PanePtr& pane) {
    GtkWidget* terminal = GTK_WIDGET(pane->terminal.get());
    const auto bounds = screen::screen_bounds(terminal);
    return bounds && real_input::click_at(*bounds) && run_until([&] { return gtk_widget_has_focus(terminal); });
}

}  // namespace

// Catches a pane left without a session in a split (its connection cut by
// the server's side, its login refused, its relay gone) that Enter in it
// does not close, or whose closing takes more than that pane or leaves the
// other session without input; Enter typed into the live pane of a
// synchronised tab that reaches the dropped pane as mirrored input and
// closes it; synchronised input left on with one pane; and the only pane of
// a tab that Enter closes without closing the tab.
TEST(WindowSshdAsAccount, DroppedPaneClosesOnEnterAlone) {
    if (!inner_run()) GTEST_SKIP() << "runs inside WindowSshd as the test account";
    const std::string password = account_password();
    auto config = fresh_config();
    auto w = shown_window_with_e2e_relay(*config, password);
    ASSERT_TRUE(w);
    config->state->store.borrow_mut()->connections.push_back(
        sshd_ui::e2e_relay("falsch", "Falsch", "falsch-" + password));
    const std::string hint = "Eingabetaste schließt den Bereich.";
    struct Case {
        const char* label;
        const char* relay;  // of the pane that drops
        bool logs_in;       // and then loses its connection
    } const cases[] = {
        {"connection cut", "e2e", true},
        {"login refused", "falsch", false},
        {"relay gone", "fehlt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        window::open_connection_in_new_tab(w, "e2e");
        ASSERT_EQ(w->tabs.get().size(), 1u);
        auto tab = w->tabs.get().front();
        const auto live = window::tab_panes(*tab).front();
        ASSERT_TRUE(logged_in(live, "A")) << vte_test::terminal_text(live->terminal.get());
        window::open_connection_split_or_tab(w, c.relay, false);
        ASSERT_EQ(window::tab_panes(*tab).size(), 2u);
        const auto dropped = window::tab_panes(*tab).back();
        if (c.logs_in) {
            ASSERT_TRUE(logged_in(dropped, "B")) << vte_test::terminal_text(dropped->terminal.get());
            const std::string cut = "kill -9 $PPID\n";
            vte_terminal_feed_child(dropped->terminal.get(), cut.data(), static_cast<gssize>(cut.size()));
        }
        ASSERT_TRUE(vte_test::wait_for_text(dropped->terminal.get(), hint))
            << vte_test::terminal_text(dropped->terminal.get());

        window::toggle_sync_input(w);
        ASSERT_TRUE(tab->sync);
        ASSERT_TRUE(click_into(live));
        ASSERT_TRUE(real_input::type_line("echo BOTH-$((6*7))"));
        ASSERT_TRUE(vte_test::wait_for_text(live->terminal.get(), "BOTH-42"));
        EXPECT_EQ(window::tab_panes(*tab).size(), 2u);
        EXPECT_TRUE(tab->sync);

        ASSERT_TRUE(click_into(dropped));
        ASSERT_TRUE(real_input::xdotool("key Return"));
        ASSERT_TRUE(run_until([&] { return window::tab_panes(*tab).size() == 1; }));
        EXPECT_EQ(window::tab_panes(*tab).front(), live);
        EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(dropped->container.get())), nullptr);
        EXPECT_EQ(w->tabs.get().size(), 1u);
        EXPECT_FALSE(tab->sync);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->sync_badge.get())));
        // The focus has gone to the pane that stays.
        ASSERT_TRUE(real_input::type_line("echo ALONE-$((2+3))"));
        EXPECT_TRUE(vte_test::wait_for_text(live->terminal.get(), "ALONE-5"));

        // The only pane, cut in turn, closes its tab.
        ASSERT_TRUE(real_input::type_line("kill -9 $PPID"));
        ASSERT_TRUE(vte_test::wait_for_text(live->terminal.get(), hint)) << vte_test::terminal_text(live->terminal.get());
        ASSERT_TRUE(real_input::xdotool("key Return"));
        EXPECT_TRUE(run_until([&] { return w->tabs.get().empty(); }));
        EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(w->stack.get())), "empty");
    }
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}

// Catches a held Enter whose repeats, once it has closed a pane left
// without a session, go on into the pane that takes the focus and run the
// line typed there: beside it in a split, or in another tab when the pane
// was its tab's last. The X server repeats the held key as a user's
// keyboard does.
TEST(WindowSshdAsAccount, DroppedPaneTakesAHeldEnterWithIt) {
    if (!inner_run()) GTEST_SKIP() << "runs inside WindowSshd as the test account";
    auto config = fresh_config();
    const std::string password = account_password();
    auto w = shown_window_with_e2e_relay(*config, password);
    ASSERT_TRUE(w);
    config->state->store.borrow_mut()->connections.push_back(
        sshd_ui::e2e_relay("falsch", "Falsch", "falsch-" + password));
    window::open_connection_in_new_tab(w, "e2e");
    ASSERT_EQ(w->tabs.get().size(), 1u);
    const auto live_tab = w->tabs.get().front();
    const auto live = window::tab_panes(*live_tab).front();
    ASSERT_TRUE(logged_in(live, "A")) << vte_test::terminal_text(live->terminal.get());
    struct Case {
        const char* label;
        bool own_tab;
        const char* tag;
    } const cases[] = {
        {"split", false, "S"},
        {"last pane of its tab", true, "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.own_tab) window::open_connection_in_new_tab(w, "falsch");
        else window::open_connection_split_or_tab(w, "falsch", false);
        const auto dropped_tab = w->tabs.get().back();
        const auto dropped = window::tab_panes(*dropped_tab).back();
        ASSERT_NE(dropped, live);
        ASSERT_TRUE(vte_test::wait_for_text(dropped->terminal.get(), "Eingabetaste schließt den Bereich."));

        if (c.own_tab) adw_tab_view_set_selected_page(w->tab_view.get(), live_tab->page.get());
        ASSERT_TRUE(click_into(live));
        const std::string line = std::string("echo HELD-$((6*7))-") + c.tag;
        const std::string ran = std::string("HELD-42-") + c.tag;
        ASSERT_TRUE(real_input::type(line));
        ASSERT_TRUE(vte_test::wait_for_text(live->terminal.get(), line));
        if (c.own_tab) adw_tab_view_set_selected_page(w->tab_view.get(), dropped_tab->page.get());
        ASSERT_TRUE(click_into(dropped));

        ASSERT_TRUE(real_input::xdotool("keydown Return sleep 1.5 keyup Return"));
        ASSERT_TRUE(run_until([&] {
            const auto panes = window::tab_panes(*live_tab);
            return w->tabs.get().size() == 1 && panes.size() == 1 && panes.front() == live;
        }));
        ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(GTK_WIDGET(live->terminal.get())); }));
        // Time for a repeat that got through to run the line and print.
        shell_test::run_for(2s);
        EXPECT_EQ(vte_test::terminal_text(live->terminal.get()).find(ran), std::string::npos)
            << vte_test::terminal_text(live->terminal.get());
        // The line is still there, whole, for the user's own Enter.
        ASSERT_TRUE(real_input::xdotool("key Return"));
        EXPECT_TRUE(vte_test::wait_for_text(live->terminal.get(), ran)) << vte_test::terminal_text(live->terminal.get());
    }
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}
