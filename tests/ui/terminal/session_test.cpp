// Terminal sessions with real ssh children: messages fed into the terminal,
// the child's environment, refusals, input commits, askpass tickets and the
// child's exit. Nothing here logs in; the end-to-end test does.

#include "real_input.hpp"
#include "shell_support.hpp"
#include "support/net_support.hpp"
#include "vte_support.hpp"

#include "ui/terminal/terminal.hpp"
#include "ui/terminal/session.hpp"

#include "base/text.hpp"
#include "core/askpass/broker.hpp"
#include "core/ssh.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace shell_test;
using namespace std::chrono_literals;

using net_test::SilentListener;
using net_test::closed_port;

namespace {

// Sets or removes an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::shared_ptr<askpass::AskpassServer> test_server(const std::filesystem::path& dir,
                                                    std::chrono::nanoseconds lifetime = askpass::ticket_lifetime) {
    auto started = askpass::start_askpass_server(dir, lifetime, [](const askpass::PeerInfo&) { return true; });
    if (!started) {
        ADD_FAILURE() << core_error_display(started.error());
        return nullptr;
    }
    return std::make_shared<askpass::AskpassServer>(std::move(*started));
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        terminal::shutdown_askpass();
        app::subscribe_messages(*config_->state, [this](const std::string& text) {
            toasts_.push_back(text);
            return true;
        });
    }
    void TearDown() override { terminal::shutdown_askpass(); }

    void add_relay(const std::string& id, const std::string& host, std::uint16_t port,
                   std::optional<std::string> password = std::nullopt) {
        Connection c;
        c.id = id;
        c.name = "Relais " + id;
        c.group = "Server";
        c.host = host;
        c.port = port;
        c.user = "nobody";
        if (password) c.password = SecretString(std::string_view(*password));
        config_->state->store.borrow_mut()->connections.push_back(std::move(c));
    }

    terminal::PanePtr open(const std::string& id) { return terminal::create_session(config_->state, id); }

    std::unique_ptr<Config> config_ = fresh_config();
    std::vector<std::string> toasts_;
    TempDir runtime_;
};

// The key controller the pane adds to its terminal, VTE's own left out.
GtkEventController* pane_key_controller(VteTerminal* terminal) {
    auto controllers = gobj::Ref<GListModel>::take_full(gtk_widget_observe_controllers(GTK_WIDGET(terminal)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto controller =
            gobj::Ref<GtkEventController>::take_full(GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller.get()) &&
            g_strcmp0(gtk_event_controller_get_name(controller.get()), "vte-key-controller") != 0)
            return controller.get();
    }
    return nullptr;
}

bool spawned(const terminal::PanePtr& pane) {
    return run_until([&] { return pane->child_pid.get().has_value(); });
}

}  // namespace

// Catches a message that can drive the terminal (escape sequences from a
// crafted relay name or error text), and CR/LF handling that differs from
// the framing rule.
TEST(FeedMessage, BytesFedToTheTerminal) {
    struct Case {
        std::string text;
        std::string fed;
    };
    const Case cases[] = {
        {"a\nb", "\r\na\nb\r\n"},
        {"x\r", "\r\nx\r\n"},
        {"\r\ry", "\r\n\ry\r\n"},
        {"", "\r\n\r\n"},
        {"\x1b]0;Titel\x07", "\r\n\\x1b]0;Titel\\x07\r\n"},
        {"rot\x1b[31m", "\r\nrot\\x1b[31m\r\n"},
        {std::string("nul\0tab\t", 8), "\r\nnul\\x00tab\\x09\r\n"},
        {"csi\xc2\x9b" "2J", "\r\ncsi\\u009b2J\r\n"},
        {"c1 \xc2\x80 \xc2\x9f \xc2\xa0", "\r\nc1 \\u0080 \\u009f \xc2\xa0\r\n"},
        {"Grüße – ok", "\r\nGrüße – ok\r\n"},
        {"kaputt\xff\x9b", "\r\nkaputt\xef\xbf\xbd\xef\xbf\xbd\r\n"},
        {"del\x7f", "\r\ndel\x7f\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fed);
        EXPECT_EQ(terminal::message_bytes(c.text), c.fed);
    }
}

// Catches a password login let through with an OpenSSH that would ask on
// the terminal instead of the broker, or one refused for a newer or an
// unknown version.
TEST(OpensshVersion, OnlyKnownVersionsBelow8Point4AreRefused) {
    struct Case {
        std::optional<OpenSshVersion> version;
        const char* refusal;
    };
    const Case cases[] = {
        {OpenSshVersion{8, 3},
         "OpenSSH 8.3 ist älter als 8.4: Passwortanmeldung ist deaktiviert – bitte Schlüssel verwenden"},
        {OpenSshVersion{7, 9},
         "OpenSSH 7.9 ist älter als 8.4: Passwortanmeldung ist deaktiviert – bitte Schlüssel verwenden"},
        {OpenSshVersion{8, 4}, nullptr},
        {OpenSshVersion{9, 0}, nullptr},
        {OpenSshVersion{10, 0}, nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version ? std::to_string(c.version->first) + "." + std::to_string(c.version->second) : "?");
        auto refusal = terminal::openssh_refusal(c.version);
        EXPECT_EQ(refusal.has_value(), c.refusal != nullptr);
        if (refusal && c.refusal) {
            EXPECT_EQ(*refusal, c.refusal);
        }
    }
}

// Catches a fed message that misses the terminal or the toast, or a toast
// that gets the escaped form instead of the text itself.
TEST_F(Session, FeedMessageShowsInTheTerminalAndAsToast) {
    auto pane = open("fehlt");
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    toasts_.clear();
    const std::string text = "Relais \x1b[2Jböse";
    terminal::feed_message(*pane, text);
    EXPECT_TRUE(vte_test::wait_for_text(pane->terminal.get(), "Relais \\x1b[2Jböse"));
    ASSERT_EQ(toasts_.size(), 1u);
    EXPECT_EQ(toasts_[0], text);
}

// Catches an environment that keeps a second LANG, lets an inherited
// password or askpass setting through, reorders inherited variables, or
// passes text that is not UTF-8.
TEST(ChildEnvironment, AssembledFromInheritedAndCommand) {
    SshCommand command;
    command.env_set = {{"TERM_PROGRAM", "WezTerm"}, {"LANG", "C.UTF-8"}, {"SSH_ASKPASS", "/prog"}};
    command.env_remove = {"TRAVENA_PASSWORD", "SSH_ASKPASS", "REMOVED"};
    const char* inherited[] = {"PATH=/usr/bin",
                               "LANG=de_DE.UTF-8",
                               "TRAVENA_PASSWORD=geheim",
                               "TRAVENA_ASKPASS_TICKET=fremd",
                               "TRAVENA_OTHER=x",
                               "SSH_ASKPASS=/other",
                               "SSH_ASKPASS_REQUIRE=force",
                               "REMOVED=1",
                               "REMOVED_NOT=2",
                               "BAD=\xff",
                               "NOEQUALS",
                               "HOME=/home/u",
                               nullptr};
    const std::vector<std::string> want = {"PATH=/usr/bin",      "REMOVED_NOT=2",     "HOME=/home/u",
                                           "TERM_PROGRAM=WezTerm", "LANG=C.UTF-8", "SSH_ASKPASS=/prog"};
    EXPECT_EQ(terminal::child_environment(inherited, command), want);
}

// Catches a child environment merged with the parent's by VTE (removed
// names come back), and an askpass setup for a relay without a password.
TEST_F(Session, RealChildGetsOnlyTheAssembledEnvironment) {
    SilentListener listener;
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path().c_str());
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ScopedEnv password("TRAVENA_PASSWORD", "geheim-im-erbe");
    ScopedEnv other("TRAVENA_IRGENDWAS", "1");
    ScopedEnv askpass_require("SSH_ASKPASS_REQUIRE", "never");
    ScopedEnv askpass("SSH_ASKPASS", "/bin/false");
    ScopedEnv ticket_socket("TRAVENA_ASKPASS_SOCKET", "/tmp/fremd.sock");
    ScopedEnv kept("TERMINAL_TEST_KEPT", "ja");
    add_relay("ohnepw", "127.0.0.1", listener.port());
    auto pane = open("ohnepw");
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    ASSERT_TRUE(spawned(pane));
    const pid_t pid = *pane->child_pid.get();
    const auto env = vte_test::process_environ(pid);

    EXPECT_EQ(vte_test::values_of(env, "LANG"), std::vector<std::string>{"C.UTF-8"});
    EXPECT_EQ(vte_test::values_of(env, "TERMINAL_TEST_KEPT"), std::vector<std::string>{"ja"});
    EXPECT_EQ(vte_test::values_of(env, "TERM_PROGRAM"), std::vector<std::string>{"WezTerm"});
    for (const auto& entry : env) {
        EXPECT_FALSE(entry.starts_with("TRAVENA_")) << entry;
        EXPECT_FALSE(entry.starts_with("SSH_ASKPASS")) << entry;
    }
    EXPECT_FALSE(pane->pending_ticket.get().has_value());
    // No broker was started for it: its directory would be here.
    EXPECT_TRUE(std::filesystem::is_empty(runtime_.path()));

    bool exited = false;
    pane->set_on_exit([&] { exited = true; });
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(run_until([&] { return exited; }));
}

// Catches a lookup failure that is not shown, or a pane that starts ssh
// anyway: a relay that is not there, one whose password lies in the locked
// vault, and one whose command cannot be built.
TEST_F(Session, RefusedRelayShowsTheErrorAndStartsNothing) {
    struct Case {
        std::string id;
        std::string error;
    };
    add_relay("tresor", "127.0.0.1", 22);
    config_->state->store.borrow_mut()->connections.back().password_ref = std::string(32, 'a');
    add_relay("ungueltig", "-oProxyCommand=touch", 22);
    const Case cases[] = {
        {"gibtsnicht", core_error_display(CoreError::ConnectionNotFound("gibtsnicht"))},
        {"tresor", core_error_display(CoreError::VaultLocked())},
        {"ungueltig", core_error_display(CoreError::InvalidHost("-oProxyCommand=touch"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        toasts_.clear();
        auto pane = open(c.id);
        vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
        EXPECT_TRUE(vte_test::wait_for_text(pane->terminal.get(), c.error));
        EXPECT_EQ(toasts_, std::vector<std::string>{c.error});
        run_for(300ms);
        EXPECT_FALSE(pane->child_pid.get().has_value());
        EXPECT_FALSE(pane->pending_ticket.get().has_value());
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(pane->container.get()), "terminal-pane"));
    }
}

// Catches command warnings written into the terminal (they are toasts
// only) or lost.
TEST_F(Session, CommandWarningsAreToastsOnly) {
    add_relay("schluessel", "127.0.0.1", closed_port());
    config_->state->store.borrow_mut()->connections.back().key_path = "/nirgends/id_ed25519";
    auto pane = open("schluessel");
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    const std::string warning =
        "SSH-Schlüssel nicht gefunden: " + bidi_isolate("/nirgends/id_ed25519") + " – Verbindung ohne Schlüssel";
    EXPECT_EQ(toasts_, std::vector<std::string>{warning});
    // ssh has given up on the closed port: all it wrote is shown.
    ASSERT_TRUE(vte_test::wait_for_text(pane->terminal.get(), "ssh beendet mit Status 255"));
    EXPECT_EQ(vte_test::terminal_text(pane->terminal.get()).find("SSH-Schlüssel"), std::string::npos);
}

// Keys sent through the X server need the window under the pointer and
// nothing else of earlier tests in the way: a suite run in a process of its
// own.
class SessionKeys : public Session {};

// Catches the terminal's own answers to the remote program's queries
// (cursor position, device attributes, a colour) handed on as user input,
// and input of the user that is not: keys, a NUL byte with its size
// (Ctrl+Space commits a single NUL, which a text measured up to its first
// NUL loses), a paste by key or by the selection's Shift+Insert (as its
// text, not as the bytes the terminal framed it in), and an input method
// committing on its own.
TEST_F(SessionKeys, OnlyUserInputReachesTheCommitCallback) {
    auto pane = open("gibtsnicht");
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.get())); }));
    gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
    real_input::InputMethodWatch input_method;
    std::vector<std::string> commits;
    pane->set_on_commit([&](std::string_view bytes) { commits.emplace_back(bytes); });
    std::vector<std::string> pastes;
    pane->set_on_paste([&](std::string_view text) { pastes.emplace_back(text); });
    int sent = 0;
    gobj::connect(pane->terminal.get(), "commit", [&sent](VteTerminal*, gchar*, guint) { ++sent; });

    const std::string queries = "\033[6n\033[c\033]10;?\033\\";
    vte_terminal_feed(pane->terminal.get(), queries.data(), static_cast<gssize>(queries.size()));
    ASSERT_TRUE(run_until([&] { return sent >= 3; }));
    EXPECT_TRUE(commits.empty());

    ASSERT_TRUE(real_input::xdotool("key ctrl+space x ctrl+space"));
    ASSERT_TRUE(run_until([&] { return commits.size() >= 3; }));

    Settings settings;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(pane->terminal.get())), "eingefügt");
    ASSERT_TRUE(terminal::handle_terminal_key(pane->terminal.get(), settings, GDK_KEY_V,
                                              GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    ASSERT_TRUE(run_until([&] { return pastes.size() >= 1; }));

    gdk_clipboard_set_text(gtk_widget_get_primary_clipboard(GTK_WIDGET(pane->terminal.get())), "ausgewählt");
    ASSERT_TRUE(real_input::xdotool("key shift+Insert"));
    ASSERT_TRUE(run_until([&] { return pastes.size() >= 2; }));

    ASSERT_TRUE(input_method.commit("ü"));
    const std::vector<std::string> want = {std::string("\0", 1), "x", std::string("\0", 1), "ü"};
    EXPECT_EQ(commits, want);
    EXPECT_EQ(pastes, (std::vector<std::string>{"eingefügt", "ausgewählt"}));
}

// Catches Enter that does not close a pane left without a session (a relay
// that is not there, an ssh that cannot be started, one that failed with
// 255), Enter that closes a pane whose ssh is still starting or running,
// and a pane without a session that does not say below its message that
// Enter closes it.
TEST_F(SessionKeys, EnterClosesOnlyAPaneWithoutSession) {
    SilentListener listener;
    add_relay("wartet", "127.0.0.1", listener.port());
    add_relay("zu", "127.0.0.1", closed_port());
    TempDir no_programs;
    const std::string hint = "Eingabetaste schließt den Bereich.";
    struct Case {
        const char* label;
        std::string id;
        const char* path;     // PATH while the pane starts
        std::string message;  // the start of the line above the hint; empty: ssh keeps running
    } const cases[] = {
        {"relay not there", "gibtsnicht", nullptr, core_error_display(CoreError::ConnectionNotFound("gibtsnicht"))},
        {"ssh not found", "wartet", no_programs.path().c_str(), "ssh konnte nicht gestartet werden: "},
        {"ssh failed", "zu", nullptr, "ssh beendet mit Status 255"},
        {"ssh running", "wartet", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<ScopedEnv> path;
        if (c.path) path.emplace("PATH", c.path);
        auto pane = open(c.id);
        bool exited = false;
        pane->set_on_exit([&] { exited = true; });
        if (c.message.empty()) {
            // No real key arrives before the spawn has finished.
            GtkEventController* keys = pane_key_controller(pane->terminal.get());
            ASSERT_NE(keys, nullptr);
            gboolean stopped = TRUE;
            g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 0u, GdkModifierType(0), &stopped);
            EXPECT_FALSE(stopped);
            EXPECT_FALSE(exited);
        }
        vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.get())); }));
        gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
        if (c.message.empty()) {
            ASSERT_TRUE(spawned(pane));
        } else {
            ASSERT_TRUE(vte_test::wait_for_text(pane->terminal.get(), hint));
            const std::string shown = vte_test::terminal_text(pane->terminal.get());
            const auto at = shown.find(c.message);
            ASSERT_NE(at, std::string::npos) << shown;
            EXPECT_EQ(shown.find('\n', at), shown.find("\n" + hint + "\n", at)) << shown;
        }
        path.reset();
        ASSERT_TRUE(real_input::xdotool("key Return"));
        if (c.message.empty()) {
            run_for(1s);
            EXPECT_FALSE(exited);
            ::kill(*pane->child_pid.get(), SIGKILL);
        }
        EXPECT_TRUE(run_until([&] { return exited; }));
    }
}

// Catches a focus change that does not reach the pane, and a callback slot
// held borrowed while its callback runs: a focus callback that replaces
// the callbacks must not abort, and its replacement runs next time.
TEST_F(Session, FocusCallbackMayReplaceCallbacks) {
    auto pane = open("gibtsnicht");
    int first = 0;
    int second = 0;
    pane->set_on_focus([&, raw = pane.get()] {
        ++first;
        raw->set_on_focus([&] { ++second; });
    });
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
    EXPECT_TRUE(run_until([&] { return first == 1; }));
    gtk_window_set_focus(window.get(), nullptr);
    ASSERT_TRUE(run_until([&] { return !gtk_widget_has_focus(GTK_WIDGET(pane->terminal.get())); }));
    gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
    EXPECT_TRUE(run_until([&] { return second == 1; }));
    EXPECT_EQ(first, 1);
}

// Catches a ticket that stays redeemable with the broker after its command
// could not be built, and one withdrawn although the command was built.
TEST_F(Session, TicketOfAFailedBuildIsWithdrawn) {
    auto server = test_server(runtime_.path());
    ASSERT_TRUE(server);
    struct Case {
        const char* host;
        bool builds;
    };
    for (const Case& c : {Case{"-oProxyCommand=x", false}, Case{"bad host", false}, Case{"127.0.0.1", true}}) {
        SCOPED_TRACE(c.host);
        ResolvedConnection connection;
        connection.host = c.host;
        connection.password = SecretString(std::string_view("pw"));
        auto ticket = askpass::issue_ticket(*server, SecretString(std::string_view("pw")));
        auto command = terminal::build_session_command(connection, ticket, server.get());
        EXPECT_EQ(command.has_value(), c.builds);
        // false: still pending (and withdrawn by this question); none: gone.
        EXPECT_EQ(askpass::ticket_expired_unused(*server, ticket.ticket),
                  c.builds ? std::optional<bool>(false) : std::nullopt);
    }
}

// Catches a ticket kept pending after ssh could not be started, and a spawn
// failure that the pane does not explain.
TEST_F(Session, TicketOfAFailedSpawnIsWithdrawn) {
    auto server = test_server(runtime_.path());
    ASSERT_TRUE(server);
    terminal::store_askpass_server(server);
    add_relay("mitpw", "127.0.0.1", closed_port(), "geheim");
    TempDir empty;
    ScopedEnv path("PATH", empty.path().c_str());
    auto pane = open("mitpw");
    vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
    auto ticket = pane->pending_ticket.get();
    ASSERT_TRUE(ticket.has_value());
    EXPECT_TRUE(vte_test::wait_for_text(pane->terminal.get(), "ssh konnte nicht gestartet werden: "));
    EXPECT_FALSE(pane->pending_ticket.get().has_value());
    EXPECT_FALSE(pane->child_pid.get().has_value());
    EXPECT_EQ(askpass::ticket_expired_unused(*server, ticket->ticket), std::nullopt);
}

// Catches an exit that does not close the pane, one that closes a pane
// already being closed or one whose ssh failed (status 255), and the
// expired-ticket notice shown at the wrong time.
TEST_F(Session, ChildExitCallsOnExitUnlessClosedOrFailed) {
    enum class End { Killed, Refused };
    struct Case {
        End end;  // killed by a signal, or ssh's own failure on a closed port
        bool password;
        bool closed;
        bool want_exit;
        bool want_notice;
    };
    const Case cases[] = {
        {End::Killed, false, false, true, false},  {End::Killed, false, true, false, false},
        {End::Killed, true, false, true, true},    {End::Killed, true, true, false, false},
        {End::Refused, false, false, false, false}, {End::Refused, true, false, false, true},
        {End::Refused, true, true, false, false},
    };
    const std::string notice = "Das Passwort-Ticket ist abgelaufen (60 s) – bitte die Verbindung neu öffnen.";
    const std::string failed = "ssh beendet mit Status 255";
    SilentListener listener;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "refused " << (c.end == End::Refused) << " password " << c.password
                                          << " closed " << c.closed);
        // A lifetime of a millisecond: the ticket has run out unused by the
        // time ssh ends.
        terminal::store_askpass_server(test_server(runtime_.path(), 1ms));
        const std::string id = "exit" + std::to_string(n++);
        add_relay(id, "127.0.0.1", c.end == End::Refused ? closed_port() : listener.port(),
                  c.password ? std::optional<std::string>("pw") : std::nullopt);
        toasts_.clear();
        auto pane = open(id);
        vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
        EXPECT_EQ(pane->pending_ticket.get().has_value(), c.password);
        pane->closed = c.closed;
        bool exited = false;
        pane->set_on_exit([&] { exited = true; });
        ASSERT_TRUE(spawned(pane));
        if (c.end == End::Killed) ::kill(*pane->child_pid.get(), SIGTERM);
        ASSERT_TRUE(run_until([&] { return !pane->child_pid.get().has_value(); }));
        EXPECT_EQ(exited, c.want_exit);
        EXPECT_FALSE(pane->pending_ticket.get().has_value());
        const bool noticed = std::find(toasts_.begin(), toasts_.end(), notice) != toasts_.end();
        EXPECT_EQ(noticed, c.want_notice);
        const bool kept = c.end == End::Refused && !c.closed;
        EXPECT_EQ(std::find(toasts_.begin(), toasts_.end(), failed) != toasts_.end(), kept);
        if (kept) {
            EXPECT_TRUE(vte_test::wait_for_text(pane->terminal.get(), "Connection refused"));
            EXPECT_TRUE(vte_test::wait_for_text(pane->terminal.get(), failed));
        }
    }
}

// Catches a pane that cannot be released while its hung-up child lives:
// the held terminal must still get its child's exit, and go afterwards.
TEST_F(Session, HungUpTerminalIsHeldUntilItsChildExits) {
    SilentListener listener;
    add_relay("haengt", "127.0.0.1", listener.port());
    auto pane = open("haengt");
    ASSERT_TRUE(spawned(pane));
    const pid_t pid = *pane->child_pid.get();
    pane->closed = true;
    terminal::hold_hung_up_terminal(*pane);
    FinalizeWatch watch(pane->terminal.get());
    pane.reset();
    EXPECT_FALSE(watch.finalized());
    ::kill(pid, SIGHUP);
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
}

// Catches re-theming that misses a live pane or revives a dead one.
TEST_F(Session, ThemeReachesEveryLivePane) {
    auto first = open("eins");
    auto second = open("zwei");
    { auto gone = open("drei"); }
    config_->state->store.borrow_mut()->settings.padding = 3;
    config_->state->store.borrow_mut()->settings.cursor_shape = CursorShape::UNDERLINE;
    terminal::apply_theme_to_terminals(config_->state);
    for (const auto& pane : {first, second}) {
        EXPECT_EQ(gtk_widget_get_margin_top(GTK_WIDGET(pane->scroller.get())), 3);
        EXPECT_EQ(vte_terminal_get_cursor_shape(pane->terminal.get()), VTE_CURSOR_SHAPE_UNDERLINE);
    }
}

// Catches a locked-vault shutdown that leaves the old broker in place, so
// the next password session would reuse a server whose tickets were wiped.
TEST_F(Session, NextPasswordSessionAfterShutdownStartsANewBroker) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path().c_str());
    SilentListener listener;
    add_relay("pw1", "127.0.0.1", listener.port(), "geheim");
    auto first = open("pw1");
    auto first_ticket = first->pending_ticket.get();
    ASSERT_TRUE(first_ticket.has_value()) << ::testing::PrintToString(toasts_);
    terminal::shutdown_askpass();
    EXPECT_FALSE(std::filesystem::exists(first_ticket->socket_path));
    auto second = open("pw1");
    auto second_ticket = second->pending_ticket.get();
    ASSERT_TRUE(second_ticket.has_value()) << ::testing::PrintToString(toasts_);
    EXPECT_NE(second_ticket->socket_path, first_ticket->socket_path);
    EXPECT_TRUE(std::filesystem::exists(second_ticket->socket_path));
    for (const auto& pane : {first, second}) {
        if (!spawned(pane)) continue;
        bool exited = false;
        pane->set_on_exit([&] { exited = true; });
        ::kill(*pane->child_pid.get(), SIGTERM);
        EXPECT_TRUE(run_until([&] { return exited; }));
    }
}

// Catches a missing runtime directory that is not explained, or a password
// session started without a broker.
TEST_F(Session, PasswordWithoutRuntimeDirIsRefused) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        add_relay("rt", "127.0.0.1", 22, "geheim");
        toasts_.clear();
        auto pane = open("rt");
        vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
        const std::string text =
            "Passwortanmeldung nicht möglich: XDG_RUNTIME_DIR ist nicht gesetzt – bitte Schlüssel verwenden";
        EXPECT_TRUE(vte_test::wait_for_text(pane->terminal.get(), text));
        EXPECT_EQ(toasts_, std::vector<std::string>{text});
        EXPECT_FALSE(pane->pending_ticket.get().has_value());
    }
}

// Catches a pane kept alive by its own signal handlers or spawn callback:
// once its tab lets go and the child is gone, the widgets are finalized.
TEST_F(Session, PaneWidgetsAreFinalizedWhenReleased) {
    add_relay("frei", "127.0.0.1", closed_port());
    for (const char* id : {"gibtsnicht", "frei"}) {
        SCOPED_TRACE(id);
        auto pane = open(id);
        FinalizeWatch terminal_watch(pane->terminal.get());
        FinalizeWatch box_watch(pane->container.get());
        {
            vte_test::ShowWindow window(GTK_WIDGET(pane->container.get()));
            if (std::string(id) == "frei") {
                ASSERT_TRUE(vte_test::wait_for_text(pane->terminal.get(), "ssh beendet mit Status 255"));
            }
        }
        std::weak_ptr<terminal::TerminalPane> weak = pane;
        pane.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_TRUE(run_until([&] { return terminal_watch.finalized() && box_watch.finalized(); }));
    }
}
