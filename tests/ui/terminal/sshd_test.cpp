// Terminal panes logging in to a real sshd on 127.0.0.1 with the password
// stored for the relay, served by the askpass broker to this very binary in
// its askpass mode (see main.cpp).
//
// The outer test (as root) sets up the account and sshd and runs this binary
// again as the account, in a D-Bus session of its own on the same X display;
// the TerminalSshdAsAccount tests then open panes as the program does.

#include "real_input.hpp"
#include "shell_support.hpp"
#include "vte_support.hpp"

#include "sshd_inner.hpp"
#include "support/net_support.hpp"
#include "support/sshd_fixture.hpp"
#include "ui/terminal/appearance.hpp"
#include "ui/terminal/terminal.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace shell_test;
using namespace std::chrono_literals;
using sshd_ui::account_password;

namespace {

constexpr const char* INNER_FLAG = "TRAVENA_TERMINAL_SSHD_INNER";
bool inner_run() { return std::getenv(INNER_FLAG) != nullptr; }

}  // namespace

// Catches any break between a stored password and a remote shell: pane,
// broker, ticket, ssh command and environment, askpass mode, sshd.
TEST(TerminalSshd, PanesLogInAsTheProgramDoes) {
    sshd_ui::run_outer(INNER_FLAG, "ui_terminal_test", "TerminalSshdAsAccount.*", 3);
}

namespace {

class TerminalSshdAsAccount : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inner_run()) GTEST_SKIP() << "runs inside TerminalSshd as the test account";
        account_password();
        app::subscribe_messages(*config_->state, [this](const std::string& text) {
            toasts_.push_back(text);
            return true;
        });
        // Another relay's askpass variables and a password in the program's
        // own environment: none of them may reach this relay's ssh.
        ::setenv("TRAVENA_PASSWORD", "geerbtes-passwort", 1);
        ::setenv("SSH_ASKPASS", "/bin/false", 1);
        ::setenv("SSH_ASKPASS_REQUIRE", "never", 1);
        ::setenv("TRAVENA_ASKPASS_SOCKET", "/tmp/fremder.sock", 1);
        ::setenv("TRAVENA_ASKPASS_TICKET", std::string(64, 'f').c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"TRAVENA_PASSWORD", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "TRAVENA_ASKPASS_SOCKET",
                                 "TRAVENA_ASKPASS_TICKET"})
            ::unsetenv(name);
        terminal::shutdown_askpass();
    }

    // `adjust` may point the relay elsewhere.
    terminal::PanePtr open(const std::string& password, const std::function<void(Connection&)>& adjust = {}) {
        std::string id = "e2e" + std::to_string(next_++);
        Connection relay = sshd_ui::e2e_relay(id, "Testserver", password);
        if (adjust) adjust(relay);
        config_->state->store.borrow_mut()->connections.push_back(std::move(relay));
        return terminal::create_session(config_->state, id);
    }

    std::unique_ptr<Config> config_ = fresh_config();
    std::vector<std::string> toasts_;
    int next_ = 0;
};

}  // namespace

// Catches a login that does not happen, a password or a foreign askpass
// variable in the ssh child's environment or command line, and a finished
// session that does not close its pane.
TEST_F(TerminalSshdAsAccount, StoredPasswordLogsIn) {
    const std::string password = account_password();
    auto pane = open(password);
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    bool exited = false;
    pane->set_on_exit([&] { exited = true; });
    const auto ticket = pane->pending_ticket.get();
    ASSERT_TRUE(ticket.has_value()) << ::testing::PrintToString(toasts_);
    ASSERT_TRUE(run_until([&] { return pane->child_pid.get().has_value(); }))
        << vte_test::terminal_text(pane->terminal.get());
    const pid_t pid = *pane->child_pid.get();

    ASSERT_TRUE(vte_test::answers(pane->terminal.get(), "echo E2E-$((6*7))-OK\n", "E2E-42-OK"))
        << vte_test::terminal_text(pane->terminal.get());

    const auto env = vte_test::process_environ(pid);
    ASSERT_FALSE(env.empty());
    for (const auto& entry : env) {
        EXPECT_EQ(entry.find(password), std::string::npos) << entry;
        EXPECT_EQ(entry.find("geerbtes-passwort"), std::string::npos) << entry;
        EXPECT_FALSE(entry.starts_with("TRAVENA_PASSWORD=")) << entry;
    }
    const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline.find(password), std::string::npos);
    EXPECT_EQ(vte_test::values_of(env, "TRAVENA_ASKPASS_TICKET"), std::vector<std::string>{ticket->ticket});
    EXPECT_EQ(vte_test::values_of(env, "TRAVENA_ASKPASS_SOCKET"), std::vector<std::string>{ticket->socket_path});
    EXPECT_EQ(vte_test::values_of(env, "SSH_ASKPASS"),
              std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()});
    EXPECT_EQ(vte_test::values_of(env, "SSH_ASKPASS_REQUIRE"), std::vector<std::string>{"force"});

    const std::string exit_command = "exit\n";
    vte_terminal_feed_child(pane->terminal.get(), exit_command.data(), static_cast<gssize>(exit_command.size()));
    EXPECT_TRUE(run_until([&] { return exited; }));
    EXPECT_FALSE(pane->child_pid.get().has_value());
    EXPECT_FALSE(pane->pending_ticket.get().has_value());
}

// Catches a session that ends as the user ends it (logout, Ctrl+D, an exit
// status of the remote shell) or by a signal but leaves its pane open.
TEST_F(TerminalSshdAsAccount, EndedSessionClosesItsPane) {
    struct Case {
        const char* label;
        std::string input;  // typed into the session; empty: ssh is killed
    } const cases[] = {
        {"exit", "exit\n"},
        {"exit 3", "exit 3\n"},
        {"Ctrl+D", "\x04"},
        {"ssh killed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        toasts_.clear();
        auto pane = open(account_password());
        vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
        bool exited = false;
        pane->set_on_exit([&] { exited = true; });
        ASSERT_TRUE(vte_test::answers(pane->terminal.get(), "echo IN-$((6*7))-\n", "IN-42-"))
            << vte_test::terminal_text(pane->terminal.get());
        if (c.input.empty())
            ::kill(*pane->child_pid.get(), SIGKILL);
        else
            vte_terminal_feed_child(pane->terminal.get(), c.input.data(), static_cast<gssize>(c.input.size()));
        EXPECT_TRUE(run_until([&] { return exited; })) << vte_test::terminal_text(pane->terminal.get());
        EXPECT_FALSE(pane->child_pid.get().has_value());
        EXPECT_EQ(vte_test::terminal_text(pane->terminal.get()).find("ssh beendet"), std::string::npos);
        EXPECT_TRUE(toasts_.empty()) << ::testing::PrintToString(toasts_);
    }
}

// Catches a session whose ssh fails on its own (a name that does not
// resolve, a wrong password, a refused port) or whose remote shell exits
// with 255, and whose pane goes at once, so that ssh's message is never
// readable; one that stays without saying how ssh ended and that Enter
// closes it, or that Enter does not close; the two lines hidden (as read
// back from the screen) or mangled by what the remote side left behind, or
// made readable by clearing ssh's output; and the expired-ticket notice for
// a ticket that was used.
TEST_F(TerminalSshdAsAccount, SshFailureKeepsThePaneWithItsMessage) {
    const std::string line = "ssh beendet mit Status 255";
    const std::string hint = "Eingabetaste schließt den Bereich.";
    const std::string closed = "Connection to 127.0.0.1 closed";
    const std::uint16_t refused = net_test::closed_port();
    struct Case {
        const char* label;
        std::function<void(Connection&)> adjust;
        std::string password;
        // Printed by the logged-in remote shell before it exits with 255;
        // none: ssh fails before any login.
        const char* leftover;
        const char* kept;  // ssh's own message, or the session's output before
    } const cases[] = {
        {"unknown host", [](Connection& c) { c.host = "gibtsnicht.invalid"; }, account_password(), nullptr,
         "Could not resolve hostname gibtsnicht.invalid"},
        {"wrong password", {}, "falsch-" + account_password(), nullptr, "Permission denied"},
        {"refused port", [&](Connection& c) { c.port = refused; }, account_password(), nullptr,
         "Connection refused"},
        {"concealed text", {}, account_password(), "\\033[8m", closed.c_str()},
        {"alternate screen", {}, account_password(), "\\033[?1049h", "IN-42-"},
        {"scrolling region above the cursor", {}, account_password(), "\\033[1;2r\\033[99;1H", closed.c_str()},
        {"line-drawing set", {}, account_password(), "\\033(0", "IN-42-"},
        {"default colours black", {}, account_password(), "\\033]10;#000000\\007\\033]11;#000000\\007",
         closed.c_str()},
        // ssh's own line goes into the title as well.
        {"title left open", {}, account_password(), "\\033]0;Titel", "IN-42-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        toasts_.clear();
        auto pane = open(c.password, c.adjust);
        vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
        VteTerminal* terminal = pane->terminal.get();
        bool exited = false;
        pane->set_on_exit([&] { exited = true; });
        if (c.leftover) {
            ASSERT_TRUE(vte_test::answers(terminal, "echo IN-$((6*7))-\n", "IN-42-"))
                << vte_test::terminal_text(terminal);
            const std::string leaving = std::string("printf '") + c.leftover + "'; exit 255\n";
            vte_terminal_feed_child(terminal, leaving.data(), static_cast<gssize>(leaving.size()));
        }
        // The lines are fed where the pane would otherwise have been closed.
        ASSERT_TRUE(vte_test::wait_for_text(terminal, hint)) << vte_test::terminal_text(terminal);
        const std::string shown = vte_test::terminal_text(terminal);
        const auto kept_at = shown.find(c.kept);
        const auto lines_at = shown.find(line + "\n" + hint + "\n");
        EXPECT_NE(kept_at, std::string::npos) << shown;
        EXPECT_NE(lines_at, std::string::npos) << shown;
        EXPECT_LT(kept_at, lines_at) << shown;
        EXPECT_FALSE(exited);
        EXPECT_FALSE(pane->child_pid.get().has_value());
        EXPECT_FALSE(pane->pending_ticket.get().has_value());
        EXPECT_EQ(toasts_, std::vector<std::string>{line});

        const Settings settings = config_->state->store.borrow()->settings;
        const auto theme = terminal::active_terminal_theme(*config_->state, settings.theme_name);
        const GdkRGBA ink = terminal::resolve_appearance(settings, theme).foreground;
        for (const auto& text : {line, hint}) {
            double share = -1;
            EXPECT_TRUE(run_until([&] {
                run_frames(GTK_WIDGET(terminal), 1);
                share = vte_test::ink_share(terminal, text, ink);
                return share > 0.02;
            })) << text << ": " << share;
        }

        gtk_widget_grab_focus(GTK_WIDGET(terminal));
        ASSERT_TRUE(real_input::xdotool("key Return"));
        EXPECT_TRUE(run_until([&] { return exited; }));
    }
}
