#include "ui/entry/entry.hpp"
#include "base/files.hpp"

#include "ui/gobj.hpp"
#include "ui/app/lock.hpp"
#include "ui/lock_window.hpp"
#include "ui/terminal/terminal.hpp"
#include "ui/window/main_window.hpp"

#include "core/error.hpp"
#include "core/store/store.hpp"

#include <adwaita.h>
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;


namespace app {

namespace {

void restart_without_portal(char** argv) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return;
    // The new process gets the current environment plus the switch; this
    // process keeps its own unchanged in case the exec fails.
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ADW_DISABLE_PORTAL=", 19) != 0) env_storage.emplace_back(*e);
    env_storage.emplace_back("ADW_DISABLE_PORTAL=1");
    std::vector<char*> envp;
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve(self.c_str(), argv, envp.data());
    std::fprintf(stderr, "Neustart fehlgeschlagen: %s\n", os_error_text(errno).c_str());
}

bool smoke_failed = false;

// The state of this run, for a quit that does not come from a window.
std::weak_ptr<AppState> running_state;

// A termination signal ends the program as closing its windows does: the
// main window's close hangs up the sessions and writes the settings. A save
// still pending afterwards (a window that changed a setting as it closed) is
// written here, and the askpass broker goes before the loop ends, taking its
// socket directory with it.
void quit_on_signal(GtkApplication* application) {
    std::vector<gobj::Ref<GtkWindow>> windows;
    for (GList* l = gtk_application_get_windows(application); l; l = l->next)
        windows.push_back(gobj::Ref<GtkWindow>::share(GTK_WINDOW(l->data)));
    for (const auto& window : windows) gtk_window_close(window.get());
    if (auto state = running_state.lock(); state && state->pending_save.borrow()->active()) save_settings_now(*state);
    terminal::shutdown_askpass();
    g_application_quit(G_APPLICATION(application));
}

void on_activate(GtkApplication* application, bool smoke) {
    std::filesystem::path smoke_dir;
    ConfigPaths paths;
    if (smoke) {
        smoke_dir = make_smoke_dir();
        if (smoke_dir.empty()) {
            std::fprintf(stderr, "Smoke-Verzeichnis nicht angelegt: %s\n", os_error_text(errno).c_str());
            smoke_failed = true;
            g_application_quit(G_APPLICATION(application));
            return;
        }
        paths = config_paths_in(smoke_dir / "travena");
    } else {
        paths = config_paths();
    }
    auto opened = store::open_store(paths);
    auto state = make_state(std::move(opened.store), std::move(opened.warnings));
    running_state = state;
    show_main_or_lock(application, state, smoke);
    if (smoke) {
        // The directory was created by this run alone (mkdtemp), so all of it
        // is ours to remove.
        gobj::connect(application, "shutdown", [smoke_dir](GApplication*) {
            std::error_code ec;
            std::filesystem::remove_all(smoke_dir, ec);
        });
    }
}

}  // namespace

bool smoke_requested(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--smoke") == 0) return true;
    return false;
}

bool portal_probe() {
    GError* raw = nullptr;
    auto bus = gobj::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        gobj::ErrorPtr error(raw);
        return true;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, PORTAL_CALL_TIMEOUT_MS, nullptr, &raw);
    if (reply) {
        g_variant_unref(reply);
        return true;
    }
    gobj::ErrorPtr error(raw);
    return !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

void probe_portal_and_restart(char** argv) {
    std::promise<bool> answer;
    std::future<bool> received = answer.get_future();
    try {
        std::thread probe([answer = std::move(answer)]() mutable {
            pthread_setname_np(pthread_self(), "portal-probe");
            bool ok = portal_probe();
            try {
                answer.set_value(ok);
            } catch (const std::future_error&) {
            }
        });
        // A late answer is dropped; the thread finishes on its own.
        probe.detach();
    } catch (const std::system_error&) {
        return;
    }
    bool restart = true;
    if (received.wait_for(std::chrono::milliseconds(PORTAL_WAIT_MS)) == std::future_status::ready) {
        try {
            restart = !received.get();
        } catch (const std::future_error&) {
            restart = false;  // the probe ended without answering
        }
    }
    if (!restart) return;
    std::fprintf(stderr, "Portal antwortet nicht innerhalb von %d ms; Neustart mit ADW_DISABLE_PORTAL=1\n",
                 PORTAL_WAIT_MS);
    restart_without_portal(argv);
}

void force_toolkit_theme_if_asked() {
    if (!std::getenv("TRAVENA_FORCED_GTK_THEME")) return;
    if (gtk_init_check()) {
        if (GtkSettings* settings = gtk_settings_get_default())
            g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
        ::unsetenv("GTK_THEME");
    }
    ::unsetenv("TRAVENA_FORCED_GTK_THEME");
}

std::filesystem::path make_smoke_dir() {
    // Not std::filesystem::temp_directory_path: it also reads TMP, TEMP and
    // TEMPDIR, and throws for a directory that is missing, which would end
    // the process from inside the "activate" handler.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = (std::filesystem::path(tmpdir ? tmpdir : "/tmp") / "travena-smoke-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

void show_main_or_lock(GtkApplication* application, const StatePtr& state, bool smoke) {
    if (startup_lock_needed(*state)) {
        auto hold = gobj::Ref<GtkApplication>::share(application);
        g_application_hold(G_APPLICATION(application));
        lock_window::build_lock_window(application, state, [hold, state, smoke] {
            auto w = window::build_main_window(hold.get(), state);
            window::present_main_window(w, smoke);
            g_application_release(G_APPLICATION(hold.get()));
        });
        return;
    }
    auto w = window::build_main_window(application, state);
    window::present_main_window(w, smoke);
}

int run(int argc, char** argv) {
    bool smoke = smoke_requested(argc, argv);
    if (smoke) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/travena-smoke", 1);
    if (!std::getenv("ADW_DISABLE_PORTAL")) probe_portal_and_restart(argv);
    register_resources();
    force_toolkit_theme_if_asked();

    auto application = gobj::Ref<AdwApplication>::adopt(adw_application_new(APPLICATION_ID, G_APPLICATION_NON_UNIQUE));
    g_application_set_resource_base_path(G_APPLICATION(application.get()), RESOURCE_BASE_PATH);
    gobj::connect(application.get(), "activate", [smoke](GApplication* a) { on_activate(GTK_APPLICATION(a), smoke); });
    // Handled on the main loop, where the quit can run; the default action
    // would end the process without it.
    std::vector<gobj::Source> quit_signals;
    for (int signum : std::array{SIGTERM, SIGINT, SIGHUP}) {
        gobj::WeakRef<AdwApplication> weak(application.get());
        quit_signals.push_back(gobj::detail::attach(g_unix_signal_source_new(signum), [weak] {
            if (auto a = weak.lock()) quit_on_signal(GTK_APPLICATION(a.get()));
            return true;
        }));
    }
    char name[] = "travena";
    char* args[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(application.get()), 1, args);
    return smoke_failed ? 1 : status;
}

}  // namespace app
