#pragma once
// Calls from the application shell into parts of the program that later work
// builds: the start-up lock window and the application lock, the in-window
// lock page, the vault gate and the editing dialogs, the preferences window,
// the keyboard dispatch and window actions, the sidebar's folder tree, the
// relay chooser, and the terminal tabs, panes and splits.
//
// seams.cpp holds a placeholder for each that keeps the shell running and
// does the least that is safe (for example the lock window seam ends the
// application rather than open it unlocked). The module that implements one
// of these moves its declaration into its own header and deletes the
// placeholder; a duplicate definition then fails the link, so none is missed.

#include "ui/gobj.hpp"

#include <adwaita.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app {
struct AppState;
}

namespace window {
struct MainWindow;

// Defined by the modules that fill the seams.
struct Sidebar;
struct TerminalTab;
struct ZenState;
namespace chooser {
struct ServerChooser;
}

namespace applock {
// The in-window lock page: shown over the content only while the application
// lock is on.
struct LockPage {
    gobj::Ref<GtkWidget> page;
    gobj::Ref<GtkWidget> entry;        // "app-lock-entry"
    gobj::Ref<GtkWidget> error_label;  // "app-lock-error"
    gobj::WeakRef<GtkWidget> focus_before_lock;
};
}  // namespace applock
}  // namespace window

// Why the vault gate asks for the master password.
enum class VaultUnlockReason : std::uint8_t {
    StorePassword = 0,
    OpenRelay = 1,
    FolderCredentials = 2,
    MoveRelay = 3,
    PlainUnlock = 4,
};

// --- Start-up lock and application lock ---
bool startup_lock_needed(const app::AppState& state);
void app_lock_now(const std::shared_ptr<app::AppState>& state);
void auto_lock_tick(app::AppState& state, std::chrono::steady_clock::time_point now);
namespace lock_window {
// Shows the start-up lock window; runs `on_unlocked` once after an unlock and
// quits the application when the window closes without one.
void build_lock_window(GtkApplication* application, const std::shared_ptr<app::AppState>& state,
                       std::function<void()> on_unlocked);
}  // namespace lock_window

namespace window::applock {
LockPage build_lock_page();
void connect_lock_page(const std::shared_ptr<MainWindow>& window);
void apply_lock_state(const std::shared_ptr<MainWindow>& window);
}  // namespace window::applock

// --- Preferences, dialogs and the vault gate (through the window hooks) ---
void open_preferences(GtkWindow* parent, const std::shared_ptr<app::AppState>& state, int page);
namespace dialogs::duplicate {
void ask_open_duplicate(GtkWindow* parent, std::string relay_name, std::function<void(bool switch_to_tab)> answer);
}
namespace dialogs::vault_unlock {
void ensure_vault_unlocked(GtkWidget* parent, const std::shared_ptr<app::AppState>& state, VaultUnlockReason reason,
                           std::function<void()> operation);
}

// --- Keyboard dispatch and window actions ---
namespace window {
bool on_key_pressed(const std::shared_ptr<MainWindow>& window, guint keyval, GdkModifierType state);
// The nine window actions with a text parameter ("open-tab", "edit", ...).
void register_window_actions(const std::shared_ptr<MainWindow>& window);
}  // namespace window

// --- Sidebar ---
namespace window {
std::shared_ptr<Sidebar> build_sidebar(const std::shared_ptr<MainWindow>& window);
GtkWidget* sidebar_widget(const Sidebar& sidebar);
void rebuild_sidebar(const std::shared_ptr<MainWindow>& window);
}  // namespace window

// --- Relay chooser ---
namespace window::chooser {
void show_server_chooser(const std::shared_ptr<MainWindow>& window, std::function<void(std::string relay_id)> on_open);
}

// --- Terminals, tabs and splits ---
namespace terminal {
void apply_theme_to_terminals(const std::shared_ptr<app::AppState>& state);
void shutdown_askpass();
}  // namespace terminal
namespace window {
void update_status_line(const std::shared_ptr<MainWindow>& window);
void hang_up_all_sessions(const std::shared_ptr<MainWindow>& window);
void on_tab_page_detached(const std::shared_ptr<MainWindow>& window, AdwTabPage* page);
void on_selected_page_changed(const std::shared_ptr<MainWindow>& window);
void on_tab_list_row_activated(const std::shared_ptr<MainWindow>& window, GtkListBoxRow* row);
AdwTabPage* tab_page(const TerminalTab& tab);
bool tab_has_connection(const TerminalTab& tab, std::string_view relay_id);
bool tab_sync_on(const TerminalTab& tab);
// Whether the tab's focused pane id names one of its panes.
bool tab_has_focused_pane(const TerminalTab& tab);
void toggle_sync_input(const std::shared_ptr<MainWindow>& window);
namespace tabs {
void refresh_tabs(const std::shared_ptr<MainWindow>& window);
}
namespace split {
void split_grid(const std::shared_ptr<MainWindow>& window);
void split_focused_pane_same_connection(const std::shared_ptr<MainWindow>& window, int orientation);
void open_connection_split_or_tab(const std::shared_ptr<MainWindow>& window, const std::string& relay_id, bool stacked);
}  // namespace split
}  // namespace window
