#pragma once
// A registered AdwApplication for the whole test run (so windows can belong
// to it), the bundle registered, and helpers that drive the real main loop
// with deadlines.

#include "support/temp_dir.hpp"
#include "ui/entry/entry.hpp"
#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include "core/store/store.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace shell_test {

GtkApplication* application();

// How long a wait for an event may take before the test calls it a hang. A
// sanitizer build on a loaded 2-core machine took up to 18 s to map its first
// window, so this only bounds a hang; it is never a measure of speed.
inline constexpr std::chrono::milliseconds HANG_LIMIT = std::chrono::seconds(30);

// Iterates the default main context until `done` holds or the deadline
// passes; returns whether it held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = HANG_LIMIT);
// Iterates the main context for at least the given time, then dispatches
// whatever became due meanwhile, so a timer due within `time` has run.
void run_for(std::chrono::milliseconds time);
// Runs until `widget`'s frame clock has finished `frames` more frames, so
// a layout that follows a change has happened.
bool run_frames(GtkWidget* widget, int frames = 2);

// The file's inode, 0 when it is missing: an atomic save replaces the file,
// so a new inode means a new write.
inline ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A relay of the "server" icon for fixture inventories.
inline Connection relay(std::string id, std::string name, std::string group, std::string host, std::uint16_t port,
                        std::string user = {}) {
    Connection c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.group = std::move(group);
    c.host = std::move(host);
    c.port = port;
    c.user = std::move(user);
    c.icon = "server";
    return c;
}

// A shown application window that dialogs are presented on.
struct HostWindow {
    GtkWindow* window;
    HostWindow() : window(GTK_WINDOW(adw_application_window_new(application()))) {
        gtk_window_present(window);
        EXPECT_TRUE(run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    }
    ~HostWindow() { gtk_window_destroy(window); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
};

// A fresh configuration directory with its opened store and state.
struct Config {
    TempDir dir;
    app::StatePtr state;
    std::filesystem::path config_dir() const { return dir.path() / "travena"; }
};
std::unique_ptr<Config> fresh_config(const std::function<void(const std::filesystem::path&)>& prepare = {});

// The first widget below `root` (root included) for which `match` holds.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
GtkWidget* find_by_name(GtkWidget* root, const char* name);
// A label anywhere below `root` showing exactly `text`.
GtkWidget* find_label(GtkWidget* root, const std::string& text);

// Watches an object's finalization.
class FinalizeWatch {
public:
    explicit FinalizeWatch(gpointer object);
    ~FinalizeWatch();
    bool finalized() const { return *flag_; }

private:
    gpointer object_;
    std::shared_ptr<bool> flag_;
};

}  // namespace shell_test
