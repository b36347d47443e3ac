// What a screen reader can read of a locked main window: nothing of the
// sessions behind the lock page.

#include "a11y_bus.hpp"
#include "local_shell.hpp"
#include "shell_support.hpp"
#include "support/net_support.hpp"

#include "core/vault/vault_fixture.hpp"

#include "ui/app/lock.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/tabs.hpp"

#include "core/vault/vault.hpp"

#include <vte/vte.h>

#include <algorithm>
#include <string>
#include <vector>

using shell_test::fresh_config;
using shell_test::run_until;

namespace {

constexpr const char* MASTER = "Haupt-Passwort";
constexpr const char* SECRET_OUTPUT = "GEHEIM-4711";

bool mentions(const std::vector<a11y_test::Node>& tree, const std::string& text) {
    return std::ranges::any_of(tree, [&](const auto& n) {
        return n.name.find(text) != std::string::npos || n.description.find(text) != std::string::npos;
    });
}

// VTE 0.70 for GTK 4 exposes a terminal as a plain widget named after its
// class, without its text.
bool has_terminal(const std::vector<a11y_test::Node>& tree) {
    return std::ranges::any_of(tree, [](const auto& n) { return n.name == "VteTerminal"; });
}

}  // namespace

// Catches a lock page that only covers the sessions on screen: the
// terminals, the tab titles and the sidebar stay readable through the
// accessibility tree unless the content leaves it while locked.
TEST(LockPageAccessibility, LockedContentLeavesTheAccessibilityTree) {
    if (!a11y_test::A11yBus::open()) GTEST_SKIP() << "no accessibility bus in this D-Bus session (at-spi2-core)";
    net_test::SilentListener listener;
    auto c = fresh_config();
    {
        auto store = c->state->store.borrow_mut();
        store->folders = {"Server"};
        store->connections = {shell_test::relay("r1", "Relais-Eins", "Server", "127.0.0.1", listener.port(), "root"),
                              shell_test::relay("r2", "Relais-Zwei", "Server", "127.0.0.1", listener.port(), "root")};
        ASSERT_TRUE(vault::create(store->vault, secret(MASTER), fast_settings()));
    }
    auto w = shell_test::shown_main_window(c->state);
    ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w->window)));
    // The registry starts slowly under load; the sessions below end when
    // ssh's connect time-out passes, so they are opened only once the
    // window can be read.
    ASSERT_TRUE(run_until([&] {
        auto tree = a11y_test::tree_of_self();
        return tree && mentions(*tree, "Travena sperren");
    })) << "the window never appeared on the accessibility bus";
    window::open_connection_in_new_tab(w, "r1");
    window::open_connection_in_new_tab(w, "r2");
    ASSERT_EQ(w->tabs.get().size(), 2u);
    for (const auto& tab : w->tabs.get())
        vte_terminal_feed(tab->panes.borrow()->front().second->terminal.get(), SECRET_OUTPUT, -1);

    // The reading must see the sessions while unlocked, or the check below
    // proves nothing.
    std::vector<a11y_test::Node> before;
    ASSERT_TRUE(run_until([&] {
        auto tree = a11y_test::tree_of_self();
        if (tree) before = *tree;
        return has_terminal(before) && mentions(before, "Relais-Zwei");
    })) << "the window's terminals never appeared on the accessibility bus";

    ASSERT_TRUE(app_lock_now(c->state));
    auto locked = a11y_test::tree_of_self();
    ASSERT_TRUE(locked);
    EXPECT_TRUE(mentions(*locked, "Entsperren")) << "the lock page itself must stay readable";
    EXPECT_FALSE(has_terminal(*locked));
    EXPECT_FALSE(mentions(*locked, "Relais-Eins"));
    EXPECT_FALSE(mentions(*locked, "Relais-Zwei"));
    EXPECT_FALSE(mentions(*locked, SECRET_OUTPUT));

    ASSERT_TRUE(unlock_app(c->state, secret(MASTER)));
    auto unlocked = a11y_test::tree_of_self();
    ASSERT_TRUE(unlocked);
    // The sessions may have ended meanwhile (nothing answers them); the
    // sidebar shows that the content is back.
    EXPECT_TRUE(mentions(*unlocked, "Relais-Eins")) << "the content must come back after the unlock";
    gtk_window_destroy(GTK_WINDOW(w->window));
}
