#pragma once
// The main window: header bar, configuration banner, sidebar, tab area with
// tab bar, optional right tab list, status bar, toasts and the in-window lock
// page over everything; its chrome follows the settings and the state events.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/compat/banner.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gobj.hpp"
#include "ui/window/applock.hpp"

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace window {

struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;
using WeakWindow = std::weak_ptr<MainWindow>;
struct Sidebar;
struct TerminalTab;
struct ZenState;
namespace chooser {
struct ServerChooser;
}

// The window's life, in this order; a step back is an internal fault.
// Built goes straight to Destroyed when the window is destroyed unshown, and
// Shown when it is destroyed without a close request.
enum class WindowPhase : std::uint8_t {
    Built,
    Shown,
    Closing,  // from the close request on; messages then go to standard error
    Destroyed,
};

// The two callbacks through which window code reaches the dialogs of the
// vault and the editing subsystems without depending on them.
struct WindowHooks {
    std::function<void(const WindowPtr&, std::string relay_name, std::function<void(bool switch_to_tab)> answer)>
        ask_duplicate;
    std::function<void(const WindowPtr&, VaultUnlockReason reason, std::function<void()> operation)> ensure_unlocked;
};

// One record per main window. The window itself is owned by the toolkit; the
// record keeps its parts and lives until the window's "destroy". Handlers hold
// it weakly and do nothing once it is gone.
struct MainWindow {
    app::StatePtr app;
    AdwApplicationWindow* window = nullptr;
    gobj::Ref<AdwHeaderBar> header;
    gobj::Ref<TravenaBanner> banner;
    gobj::Ref<AdwToastOverlay> toasts;
    gobj::Ref<GtkPaned> sidebar_paned;
    gobj::Ref<GtkBox> sidebar_box;
    gobj::Ref<GtkPaned> content_paned;
    gobj::Ref<GtkBox> content_box;
    gobj::Ref<AdwTabView> tab_view;
    gobj::Ref<AdwTabBar> tab_bar;
    gobj::Ref<GtkStack> stack;
    gobj::Ref<GtkOverlay> tab_overlay;
    gobj::Ref<GtkBox> right_sidebar;
    gobj::Ref<GtkListBox> right_list;
    gobj::Ref<GtkButton> sync_badge;
    gobj::Ref<GtkButton> lock_button;
    gobj::Ref<GtkBox> statusbar;
    gobj::Ref<GtkLabel> status_left;
    gobj::Ref<GtkLabel> status_right;
    gobj::Ref<GtkBox> root;
    std::unique_ptr<applock::LockPage> lock_page;
    ui::Cell<std::shared_ptr<Sidebar>> sidebar;
    ui::Cell<std::vector<std::shared_ptr<TerminalTab>>> tabs;
    std::uint64_t next_pane_id = 1;
    std::uint64_t next_tab_id = 1;
    ui::Cell<std::shared_ptr<ZenState>> zen;  // null: not in the distraction-free mode
    ui::Cell<std::shared_ptr<WindowHooks>> hooks;
    ui::Cell<std::shared_ptr<chooser::ServerChooser>> chooser;
    bool suppress_position_save = true;
    WindowPhase phase = WindowPhase::Built;
};

// Moves the window to `next`; ends the process on a step back.
void advance_phase(MainWindow& window, WindowPhase next);

// The record while its window exists.
WindowPtr lock(const WeakWindow& weak);
// The same, for gobj::while_alive.
inline WindowPtr upgrade(const WeakWindow& weak) { return lock(weak); }

WindowPtr build_main_window(GtkApplication* application, const app::StatePtr& state);
void present_main_window(const WindowPtr& window, bool smoke);
// Hangs up the sessions, then saves the settings; the close goes on.
void on_close_request(const WindowPtr& window);

void apply_chrome_visibility(const WindowPtr& window, const Settings& settings);
// Which of the tab bar and the right tab list is shown; never both.
enum class TabChrome : std::uint8_t { TabBar, RightList, None };
// The one place that shows and hides that pair.
void set_tab_chrome(const MainWindow& window, TabChrome shown);
TabChrome tab_chrome_for(const Settings& settings);
void toggle_left_sidebar(const WindowPtr& window);
void toggle_right_tab_list(const WindowPtr& window);
void apply_tabbar_position(const WindowPtr& window);
void update_lock_button(const WindowPtr& window);
void update_sync_badge(const WindowPtr& window);
void on_state_event(const WindowPtr& window, app::StateEvent event);

void refresh_tab_page(app::AppState& state, AdwTabPage* page, std::string_view relay_id);
void rebuild_right_tab_list(const WindowPtr& window);
void connect_tab_signals(const WindowPtr& window);
std::shared_ptr<TerminalTab> tab_showing_connection(const WindowPtr& window, std::string_view relay_id);
void select_tab_by_index(const WindowPtr& window, unsigned index);
bool select_tab_relative(const WindowPtr& window, int delta);

}  // namespace window
