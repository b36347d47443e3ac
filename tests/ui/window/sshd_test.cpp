// Opening a relay with a stored password through the window's own connect
// path against a real sshd on 127.0.0.1: the sidebar's "Verbinden", the
// tab, the login served by the askpass broker to this binary in its askpass
// mode (see main.cpp), and the hang-up when the tab closes.
//
// The outer test (as root) sets up the account and sshd and runs this
// binary again as the account, in a D-Bus session of its own on the same X
// display, since ssh keeps known_hosts below the passwd home of its user.

#include "shell_support.hpp"
#include "vte_support.hpp"

#include "sshd_inner.hpp"
#include "support/sshd_fixture.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/tabs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace shell_test;
using namespace std::chrono_literals;
using sshd_ui::account_password;
using sshd_ui::env_or_empty;

namespace {

constexpr const char* INNER_FLAG = "TRAVENA_WINDOW_SSHD_INNER";
bool inner_run() { return std::getenv(INNER_FLAG) != nullptr; }

}  // namespace

// Catches any break between the sidebar's connect button and a remote
// shell, and a closed tab whose ssh session stays up.
TEST(WindowSshd, ConnectButtonLogsIn) {
    sshd_ui::run_outer(INNER_FLAG, "ui_window_test", "WindowSshdAsAccount.*", 1);
}

// Catches a relay opened from the sidebar that does not log in with its
// stored password, a password in the child's environment, and a closed tab
// that leaves the ssh process running.
TEST(WindowSshdAsAccount, StoredPasswordThroughTheConnectButton) {
    if (!inner_run()) GTEST_SKIP() << "runs inside WindowSshd as the test account";
    const std::string password = account_password();
    auto config = fresh_config();
    {
        auto store = config->state->store.borrow_mut();
        store->folders = {"Server"};
        store->connections.push_back(sshd_ui::e2e_relay("e2e", "Testserver", password));
    }
    auto w = window::build_main_window(shell_test::application(), config->state);
    window::present_main_window(w, false);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }));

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

    // The remote shell computes the marker, so the echoed command alone does
    // not match; typed again now and then, since input that arrives before
    // the session is open may be dropped.
    const std::string command = "echo WIN-$((6*7))-$(id -un)\n";
    const std::string marker = "WIN-42-" + env_or_empty("E2E_USER");
    auto next_type = std::chrono::steady_clock::now();
    bool logged_in = run_until([&] {
        if (std::chrono::steady_clock::now() >= next_type) {
            vte_terminal_feed_child(pane->terminal.get(), command.data(), static_cast<gssize>(command.size()));
            next_type = std::chrono::steady_clock::now() + 3s;
        }
        return vte_test::terminal_text(pane->terminal.get()).find(marker) != std::string::npos;
    });
    ASSERT_TRUE(logged_in) << vte_test::terminal_text(pane->terminal.get());
    EXPECT_EQ(std::string(gtk_label_get_text(w->status_left.get())),
              "● Testserver (" + env_or_empty("E2E_USER") + "@127.0.0.1:" + env_or_empty("E2E_PORT") + ")");
    for (const auto& entry : vte_test::process_environ(pid)) EXPECT_EQ(entry.find(password), std::string::npos);

    adw_tab_view_close_page(w->tab_view.get(), tabs[0]->page.get());
    tabs.clear();
    EXPECT_TRUE(pane->closed);
    EXPECT_TRUE(run_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
    EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(w->stack.get())), "empty");
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}
