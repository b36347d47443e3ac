// Opening a relay whose password lies in the locked vault: the window asks
// through the vault gate and opens the tab only after the unlock, then
// logs in against a real sshd on 127.0.0.1 (the outer and inner runs as in
// sshd_test.cpp); a dismissed gate opens nothing.

#include "local_shell.hpp"
#include "shell_support.hpp"
#include "vault_support.hpp"
#include "vte_support.hpp"

#include "sshd_inner.hpp"
#include "support/net_support.hpp"
#include "support/sshd_fixture.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace shell_test;
using namespace std::chrono_literals;
using sshd_ui::account_password;
using sshd_ui::env_or_empty;

namespace {

constexpr const char* MASTER = "Tresor-Master";

constexpr const char* INNER_FLAG = "TRAVENA_VAULT_SSHD_INNER";
bool inner_run() { return std::getenv(INNER_FLAG) != nullptr; }

// A relay whose only password is an entry of the vault, which is locked.
void add_vault_relay(app::AppState& state, Connection relay, std::string_view password) {
    vault_test::create_open_vault(state, MASTER);
    relay.password.reset();
    relay.password_ref = vault_test::store_relay_password(state, relay.id, password);
    {
        auto store = state.store.borrow_mut();
        store->folders = {"Server"};
        store->connections.push_back(std::move(relay));
    }
    vault_test::lock_quietly(state);
}

void click_connect(const window::WindowPtr& w, const std::string& relay_id) {
    GtkWidget* row = find_by_name(GTK_WIDGET(w->sidebar.get()->list.get()), ("relay-" + relay_id).c_str());
    ASSERT_NE(row, nullptr);
    GtkWidget* button = find_widget(row, [](GtkWidget* x) {
        return GTK_IS_BUTTON(x) && g_strcmp0(gtk_widget_get_tooltip_text(x), "Verbinden") == 0;
    });
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
}

}  // namespace

// Catches a locked relay that opens a pane without asking (it then fails
// for want of its password), and a dismissed gate that opens it later.
TEST(WindowVaultGate, DismissedGateOpensNothing) {
    auto config = fresh_config();
    add_vault_relay(*config->state, relay("v1", "Tresorrelais", "Server", "127.0.0.1", net_test::closed_port()),
                    "egal");
    auto w = shell_test::shown_main_window(config->state);
    click_connect(w, "v1");
    GtkWindow* gate = vault_test::shown_gate(GTK_WINDOW(w->window));
    ASSERT_NE(gate, nullptr);
    FinalizeWatch watch(gate);
    EXPECT_TRUE(w->tabs.get().empty());
    vault_test::click(gate, "dlg-cancel");
    ASSERT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_TRUE(w->tabs.get().empty());
    EXPECT_EQ(std::string(gtk_stack_get_visible_child_name(w->stack.get())), "empty");
    gtk_window_destroy(GTK_WINDOW(w->window));
}

// Catches a split or grid of a relay whose password is in the locked vault
// that opens before the unlock, opens after a dismissal, opens into a tab
// closed while the gate asked, or lands anywhere but the pane it was for.
TEST(WindowVaultGate, SplitAndGridWaitForTheVault) {
    LocalShell shell;
    auto config = fresh_config();
    auto& state = *config->state;
    add_vault_relay(state, relay("v1", "Tresorrelais", "Server", "127.0.0.1", 22), "egal");
    config->state->store.borrow_mut()->connections.push_back(relay("p1", "Offen", "Server", "127.0.0.1", 22));
    auto w = shell_test::shown_main_window(config->state);
    auto host = GTK_WINDOW(w->window);
    auto pane_count = [](const window::TabPtr& t) { return window::tab_panes(*t).size(); };
    auto relays_of = [](const window::TabPtr& t) {
        std::multiset<std::string> ids;
        for (const auto& p : window::tab_panes(*t)) ids.insert(p->connection_id);
        return ids;
    };
    auto split_with_v1 = [&](const window::TabPtr& t) {
        window::split::split_pane_with_connection(w, t, t->layout.borrow()->focused, false, "v1");
    };

    window::open_connection_in_new_tab(w, "p1");
    auto tab = w->tabs.get().back();
    split_with_v1(tab);
    GtkWindow* gate = vault_test::presented_gate(host);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(pane_count(tab), 1u);
    compat::dialog_force_close(gate);
    EXPECT_EQ(pane_count(tab), 1u);

    // The tab closes while the gate asks.
    split_with_v1(tab);
    gate = vault_test::presented_gate(host);
    ASSERT_NE(gate, nullptr);
    adw_tab_view_close_page(w->tab_view.get(), tab->page.get());
    tab.reset();
    vault_test::unlock_through(gate, MASTER);
    EXPECT_TRUE(vault_test::is_open(state));
    EXPECT_TRUE(w->tabs.get().empty());
    vault_test::lock_quietly(state);

    window::open_connection_in_new_tab(w, "p1");
    tab = w->tabs.get().back();
    split_with_v1(tab);
    gate = vault_test::presented_gate(host);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, MASTER);
    EXPECT_EQ(relays_of(tab), (std::multiset<std::string>{"p1", "v1"}));

    // The grid of the v1 pane, asked for with the vault locked again.
    layout::PaneId v1_pane = 0;
    for (const auto& [id, p] : *tab->panes.borrow())
        if (p->connection_id == "v1") v1_pane = id;
    window::on_pane_focus(w, tab->id, v1_pane);
    ASSERT_EQ(tab->layout.borrow()->focused, v1_pane);
    vault_test::lock_quietly(state);
    window::split::split_grid(w);
    gate = vault_test::presented_gate(host);
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(pane_count(tab), 2u);
    vault_test::unlock_through(gate, MASTER);
    EXPECT_EQ(relays_of(tab), (std::multiset<std::string>{"p1", "v1", "v1", "v1", "v1"}));
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}

// Catches any break between the gate's unlock and a remote shell logged in
// with the password from the vault.
TEST(WindowVaultSshd, UnlockThenLogsIn) {
    sshd_ui::run_outer(INNER_FLAG, "ui_window_test", "WindowVaultSshdAsAccount.*", 1);
}

// Catches a relay with its password in the locked vault that opens before
// the unlock, asks with the wrong reason, or does not log in once the gate
// has opened the vault.
TEST(WindowVaultSshdAsAccount, GateThenLogin) {
    if (!inner_run()) GTEST_SKIP() << "runs inside WindowVaultSshd as the test account";
    const std::string password = account_password();
    auto config = fresh_config();
    add_vault_relay(*config->state, sshd_ui::e2e_relay("e2e", "Testserver", password), password);
    auto w = shell_test::shown_main_window(config->state);

    click_connect(w, "e2e");
    GtkWindow* gate = vault_test::shown_gate(GTK_WINDOW(w->window));
    ASSERT_NE(gate, nullptr);
    GtkWidget* group = find_widget(GTK_WIDGET(gate), [](GtkWidget* x) { return ADW_IS_PREFERENCES_GROUP(x); });
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(group)),
                 "Für diese Verbindung ist ein Passwort im Tresor gespeichert. Gib das Master-Passwort ein, um sie "
                 "zu öffnen.");
    EXPECT_TRUE(w->tabs.get().empty());

    vault_test::unlock_through(gate, MASTER);
    auto tabs = w->tabs.get();
    ASSERT_EQ(tabs.size(), 1u);
    auto pane = window::tab_panes(*tabs[0]).front();
    ASSERT_TRUE(run_until([&] { return pane->child_pid.get().has_value(); }))
        << vte_test::terminal_text(pane->terminal.get());

    EXPECT_TRUE(vte_test::answers(pane->terminal.get(), "echo VAULT-$((6*7))-$(id -un)\n",
                                  "VAULT-42-" + env_or_empty("E2E_USER")))
        << vte_test::terminal_text(pane->terminal.get());
    tabs.clear();
    gtk_window_destroy(GTK_WINDOW(w->window));
    terminal::shutdown_askpass();
}
