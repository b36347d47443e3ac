// The travena executable itself: the smoke run, the portal probe with its one
// restart, the forced toolkit theme and the askpass switch.

#include "screen.hpp"
#include "shell_support.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string travena = std::string(TRAVENA_BINARY_DIR) + "/travena";

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A child process with its standard error read into memory.
class Child {
public:
    Child(const std::vector<std::string>& args, const EnvChanges& changes) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : changes) {
            if (v) env[k] = *v;
            else env.erase(k);
        }
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        args_ = args;
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, args_[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err_fd_ = fds[0];
        ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_fd_);
    }

    pid_t pid() const { return pid_; }
    const std::string& err() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err_fd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<std::size_t>(n));
        return err_;
    }
    // The exit status once the process has ended.
    std::optional<int> poll_exit() {
        if (status_) return status_;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    std::string proc_file(const char* name) const {
        return slurp(std::filesystem::path("/proc") / std::to_string(pid_) / name);
    }

private:
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string err_;
    std::optional<int> status_;
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A private message bus with a stand-in desktop portal whose Settings.Read
// answers after a delay, or with an error.
class PortalStandIn {
public:
    PortalStandIn(int delay_ms, bool error) : delay_ms_(delay_ms), error_(error) {
        std::string listen = "--address=unix:path=" + (dir_.path() / "bus").string();
        const char* argv[] = {"dbus-daemon",  "--session", "--nofork", "--nopidfile", listen.c_str(),
                              "--print-address=1", nullptr};
        GError* error_out = nullptr;
        int out = -1;
        bool spawned = g_spawn_async_with_pipes(
            nullptr, const_cast<char**>(argv), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
            nullptr, &daemon_, nullptr, &out, nullptr, &error_out);
        gobj::ErrorPtr guard(error_out);
        EXPECT_TRUE(spawned) << (error_out ? error_out->message : "");
        if (!spawned) return;
        // The daemon prints its address once it accepts connections; the
        // socket file alone appears before it listens.
        address_ = read_line(out);
        ::close(out);
        EXPECT_FALSE(address_.empty()) << "the message bus gave no address";
        if (address_.empty()) return;
        connection_ = gobj::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        EXPECT_TRUE(connection_);
        if (!connection_) return;
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
            "</method></interface></node>";
        node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&PortalStandIn::on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/portal/desktop",
                                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(shell_test::HANG_LIMIT.count()), nullptr, nullptr);
        EXPECT_NE(reply, nullptr);
        if (reply) g_variant_unref(reply);
        ready_ = reply != nullptr;
    }
    ~PortalStandIn() {
        // A call that is already queued on the main context must not reach
        // this object once it is gone; GDBus drops it after unregistering.
        if (connection_ && registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
        if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        connection_.reset();
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
            g_spawn_close_pid(daemon_);
        }
        if (node_) g_dbus_node_info_unref(node_);
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    int calls() const { return calls_; }

private:
    // One line from `fd`, waiting at most the hang limit for it.
    static std::string read_line(int fd) {
        std::string line;
        const auto end = Clock::now() + shell_test::HANG_LIMIT;
        while (Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fd, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<PortalStandIn*>(data);
        ++self->calls_;
        if (self->error_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownInterface",
                                                       "keine Einstellungen");
            return;
        }
        // Each key in the type the real portal gives it: libadwaita reports
        // a wrongly typed value as a critical.
        const char* space = nullptr;
        const char* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &space, &key);
        GVariant* value = nullptr;
        if (g_str_equal(space, "org.freedesktop.appearance") && g_str_equal(key, "color-scheme"))
            value = g_variant_new_uint32(0);
        else if (g_str_equal(space, "org.gnome.desktop.a11y.interface") && g_str_equal(key, "high-contrast"))
            value = g_variant_new_boolean(FALSE);
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "unbekannter Schlüssel");
            return;
        }
        gobj::timeout_add(static_cast<guint>(self->delay_ms_), [invocation, value = g_variant_ref_sink(value)] {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(value)));
            g_variant_unref(value);
            return false;
        });
    }

    TempDir dir_;
    std::string address_;
    GPid daemon_ = 0;
    gobj::Ref<GDBusConnection> connection_;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    int delay_ms_;
    bool error_;
    bool ready_ = false;
    int calls_ = 0;
};

const char* const RESTART_NOTICE = "Portal antwortet nicht innerhalb von 1500 ms; Neustart mit ADW_DISABLE_PORTAL=1";

EnvChanges private_dirs(const TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "config");
    std::filesystem::create_directories(dir.path() / "tmp");
    return {{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
            {"TMPDIR", (dir.path() / "tmp").string()},
            {"ADW_DISABLE_PORTAL", std::nullopt},
            // Toolkit-internal leaks of a killed GUI run are not ours to report.
            {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// True once the program's main window is on screen; false when the program
// ends first or the window does not come.
bool main_window_shows(Child& child) {
    return shell_test::run_until(
               [&] {
                   return child.poll_exit() ||
                          std::system("xdotool search --onlyvisible --name '^Travena$' >/dev/null 2>&1") == 0;
               },
               60000ms) &&
           !child.poll_exit();
}

}  // namespace

// Catches a smoke run that fails, hangs, or leaves its directory behind.
TEST(Process, SmokeRunExitsCleanlyAndLeavesNothing) {
    TempDir dir;
    auto env = private_dirs(dir);
    env.erase("ASAN_OPTIONS");  // the suite's own sanitizer options
    // The smoke run cuts itself off the session bus on purpose; GTK's
    // accessibility bridge needs that bus and would warn.
    env["GTK_A11Y"] = "none";
    env["TRAVENA_FORCED_GTK_THEME"] = "1";
    Child child({travena, "--smoke"}, env);
    ASSERT_TRUE(shell_test::run_until([&] { return child.poll_exit().has_value(); }, 60000ms)) << child.err();
    EXPECT_EQ(*child.poll_exit(), 0) << child.err();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "config"));  // the real configuration is untouched
}

// Catches a missing or repeated restart on a portal that answers late, lost
// arguments, and restarts on a prompt answer, an error reply, or when the
// probe is switched off.
TEST(Process, PortalProbeRestartsOnceOnlyOnATimeOut) {
    struct Case {
        const char* name;
        int delay_ms;
        bool error;
        std::optional<std::string> disable;
        bool restart;
    } const cases[] = {
        {"late answer", 2000, false, std::nullopt, true},
        {"prompt answer", 0, false, std::nullopt, false},
        {"error reply", 0, true, std::nullopt, false},
        {"probe switched off", 2000, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PortalStandIn portal(c.delay_ms, c.error);
        ASSERT_TRUE(portal.ready());
        auto env = private_dirs(dir);
        env["DBUS_SESSION_BUS_ADDRESS"] = portal.address();
        env["ADW_DISABLE_PORTAL"] = c.disable;
        const std::vector<std::string> args = {travena, "--smoke=1", "zwei Wörter"};
        Child child(args, env);
        auto started = Clock::now();
        if (c.restart) {
            ASSERT_TRUE(shell_test::run_until(
                [&] { return child.proc_file("environ").find(std::string("ADW_DISABLE_PORTAL=1") + '\0') !=
                             std::string::npos; }))
                << child.err();
            EXPECT_GE(Clock::now() - started, 1400ms);
            std::string cmdline = child.proc_file("cmdline");
            EXPECT_EQ(cmdline, args[0] + '\0' + args[1] + '\0' + args[2] + '\0');
            // The restarted process does not probe again.
            shell_test::run_for(2500ms);
            EXPECT_EQ(count(child.err(), RESTART_NOTICE), 1u) << child.err();
            EXPECT_EQ(portal.calls(), 1);
        } else {
            // libadwaita reads the portal as well, so a first call shows the
            // process has started; a probe would have given up 1500 ms after
            // its own call.
            ASSERT_TRUE(shell_test::run_until([&] { return portal.calls() > 0; })) << child.err();
            shell_test::run_for(2500ms);
            EXPECT_EQ(count(child.err(), RESTART_NOTICE), 0u) << child.err();
            EXPECT_EQ(child.proc_file("environ").find("ADW_DISABLE_PORTAL=1"), std::string::npos);
            // libadwaita reads the portal too, so the call count says nothing here.
        }
        EXPECT_FALSE(child.poll_exit().has_value()) << child.err();
    }
}

// Catches the askpass switch reaching the toolkit: with no display at all the
// client still answers alone and prints nothing else.
TEST(Process, AskpassModeNeverStartsTheToolkit) {
    Child child({travena, "Password: "}, {{"TRAVENA_ASKPASS_TICKET", ""},
                                          {"TRAVENA_ASKPASS_SOCKET", "/nonexistent/askpass.sock"},
                                          {"DISPLAY", ":999"},
                                          {"GDK_BACKEND", "x11"}});
    ASSERT_TRUE(shell_test::run_until([&] { return child.poll_exit().has_value(); }));
    EXPECT_EQ(*child.poll_exit(), 1);
    EXPECT_EQ(child.err(), "");
}

// Catches a termination signal that ends the program past its quit path (the
// askpass socket directory stays until the next start, the settings are not
// written), or a quit by signal that does not end the process cleanly.
TEST(Process, TerminationSignalsQuitAsClosingTheWindowDoes) {
    namespace fs = std::filesystem;
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signum));
        TempDir dir;
        auto env = private_dirs(dir);
        env["ADW_DISABLE_PORTAL"] = "1";
        const fs::path runtime = dir.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        env["XDG_RUNTIME_DIR"] = runtime.string();
        const fs::path config = dir.path() / "config" / "travena";
        fs::create_directories(config);
        // Read at start and not written back; only the quit path writes the
        // settings, then in full.
        spit(config / "settings.json", "{\"font_size\": 13}");
        // A password makes the first session start the askpass broker; port 1
        // refuses at once, the broker stays.
        spit(config / "connections.json",
             R"({"version": 2, "groups": ["Server"], "connections": [{"id": "r1", "name": "eins", )"
             R"("group": "Server", "host": "127.0.0.1", "port": 1, "user": "root", "password": "geheim"}]})");
        Child child({travena}, env);
        ASSERT_TRUE(main_window_shows(child)) << child.err();

        // The new-tab key opens the chooser, whose Enter opens the first relay.
        const fs::path broker_dir = runtime / ("travena-" + std::to_string(child.pid()));
        // Keys sent before the window has the focus are lost, so they are sent
        // again; a second tab of the same relay does no harm.
        bool started = false;
        for (auto end = Clock::now() + 90s; !started && Clock::now() < end && !child.poll_exit();) {
            ASSERT_EQ(std::system("xdotool mousemove 100 100 key ctrl+shift+n"), 0);
            shell_test::run_for(500ms);
            ASSERT_EQ(std::system("xdotool mousemove 100 100 key Return"), 0);
            started = shell_test::run_until([&] { return fs::exists(broker_dir); }, 15000ms);
        }
        ASSERT_TRUE(started) << child.err();

        ASSERT_EQ(::kill(child.pid(), signum), 0);
        ASSERT_TRUE(shell_test::run_until([&] { return child.poll_exit().has_value(); }, 60000ms)) << child.err();
        EXPECT_EQ(*child.poll_exit(), 0) << child.err();
        EXPECT_FALSE(fs::exists(broker_dir));
        const std::string settings = slurp(config / "settings.json");
        EXPECT_NE(settings.find("\"font_size\": 13"), std::string::npos) << settings;
        EXPECT_NE(settings.find("\"theme_name\""), std::string::npos) << "settings not written on quit: " << settings;
    }
}

// The first line a shell command prints.
std::string first_line_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, pipe)) out = buf;
        ::pclose(pipe);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Catches the preferences window's size lost when a termination signal quits
// the program with the window open: it went with the main window without a
// close of its own, after the settings were written.
TEST(Process, TerminationSignalKeepsThePreferencesSize) {
    namespace fs = std::filesystem;
    TempDir dir;
    auto env = private_dirs(dir);
    env["ADW_DISABLE_PORTAL"] = "1";
    const fs::path config = dir.path() / "config" / "travena";
    fs::create_directories(config);
    spit(config / "settings.json", R"({"prefs_width": 600, "prefs_height": 400})");
    Child child({travena}, env);
    ASSERT_TRUE(main_window_shows(child)) << child.err();

    // Keys sent before the window has the focus are lost, so they are sent
    // again until the preferences show.
    std::string prefs;
    for (auto end = Clock::now() + 90s; prefs.empty() && Clock::now() < end && !child.poll_exit();) {
        ASSERT_EQ(std::system("xdotool mousemove 100 100 key ctrl+comma"), 0);
        shell_test::run_until(
            [&] {
                prefs = first_line_of("xdotool search --onlyvisible --name '^Einstellungen$' 2>/dev/null");
                return !prefs.empty();
            },
            15000ms);
    }
    ASSERT_FALSE(prefs.empty()) << child.err();

    // Resized as a user would, below the 800-pixel main window where the
    // screen is empty, so that its new part is seen when the program has
    // drawn it.
    ASSERT_EQ(std::system(("xdotool windowmove --sync " + prefs + " 0 820 windowsize --sync " + prefs + " 800 500")
                              .c_str()),
              0);
    const graphene_rect_t added = GRAPHENE_RECT_INIT(620, 840, 160, 160);
    EXPECT_TRUE(shell_test::run_until(
        [&] {
            const screen::Shot shot(gdk_display_get_default());
            return shot.share(added, [](auto r, auto g, auto b) { return r + g + b > 0; }) > 0.9;
        },
        60000ms))
        << "the resized window was not drawn";

    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_TRUE(shell_test::run_until([&] { return child.poll_exit().has_value(); }, 60000ms)) << child.err();
    EXPECT_EQ(*child.poll_exit(), 0) << child.err();
    const auto settings = nlohmann::json::parse(slurp(config / "settings.json"), nullptr, false);
    EXPECT_EQ(settings.value("prefs_width", 0), 800) << settings.dump();
    EXPECT_EQ(settings.value("prefs_height", 0), 500) << settings.dump();
}

// Catches the forced-theme variable surviving start-up, or GTK_THEME removed
// although GTK could not start.
TEST(Process, ForcedThemeVariableIsAlwaysRemoved) {
    char* before = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &before, nullptr);
    ::setenv("TRAVENA_FORCED_GTK_THEME", "ja", 1);
    ::setenv("GTK_THEME", "HighContrast", 1);
    app::force_toolkit_theme_if_asked();
    EXPECT_EQ(std::getenv("TRAVENA_FORCED_GTK_THEME"), nullptr);
    EXPECT_EQ(std::getenv("GTK_THEME"), nullptr);
    char* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    EXPECT_STREQ(name, "Adwaita");
    g_free(name);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", before, nullptr);
    g_free(before);
}

// Catches "--smoke" matched loosely or missed when not first.
TEST(Process, SmokeSwitchNeedsTheExactArgument) {
    struct Case {
        std::vector<const char*> args;
        bool smoke;
    } const cases[] = {
        {{"travena", "--smoke"}, true},      {{"travena", "a", "--smoke", "b"}, true},
        {{"travena", "--smoke=1"}, false},   {{"travena", "-smoke"}, false},
        {{"travena", "--smokes"}, false},    {{"travena"}, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(app::smoke_requested(static_cast<int>(c.args.size()), argv.data()), c.smoke) << c.args.back();
    }
}

// Catches the smoke directory taken from TMP, TEMP or TEMPDIR instead of
// TMPDIR, and a missing temporary directory ending the process with an
// exception instead of an empty result.
TEST(Process, SmokeDirectoryFollowsTmpdirOnly) {
    TempDir dir;
    const auto missing = (dir.path() / "fehlt").string();
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir, tmp;
        std::optional<std::filesystem::path> parent;  // none: no directory made
    } const cases[] = {
        {"TMPDIR set", dir.path().string(), missing, dir.path()},
        {"TMPDIR missing", missing, std::nullopt, std::nullopt},
        {"only TMP set", std::nullopt, missing, std::filesystem::path("/tmp")},
    };
    auto restore = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto old_tmpdir = saved("TMPDIR");
    const auto old_tmp = saved("TMP");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
        restore("TMP", c.tmp ? c.tmp->c_str() : nullptr);
        std::filesystem::path made;
        EXPECT_NO_THROW(made = app::make_smoke_dir());
        if (!c.parent) {
            EXPECT_TRUE(made.empty()) << made;
            continue;
        }
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.parent_path(), *c.parent);
        EXPECT_TRUE(made.filename().string().starts_with("travena-smoke-")) << made;
        std::filesystem::remove_all(made);
    }
    restore("TMPDIR", old_tmpdir ? old_tmpdir->c_str() : nullptr);
    restore("TMP", old_tmp ? old_tmp->c_str() : nullptr);
}
