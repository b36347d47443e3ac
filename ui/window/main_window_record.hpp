#pragma once
// The main window's record: its parts, its phases and the hooks into the
// dialogs. Every file of the window works on it; it calls none of them, so
// they can all include it. The lock page is only declared here: whoever
// makes or drops a record includes ui/window/applock.hpp (main_window.hpp
// does).

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/compat/banner.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gobj.hpp"

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
namespace applock {
struct LockPage;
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

}  // namespace window
