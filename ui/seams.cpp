// Placeholders for the calls listed in seams.hpp. Each says what the real one
// will do and does only the part that is safe before it exists.

#include "ui/seams.hpp"

#include "ui/app/state.hpp"
#include "ui/window/main_window.hpp"

#include "core/migrate.hpp"
#include "core/vault/vault.hpp"

#include <cstdio>

// Seam (start-up lock): the real rule, since the start-up decision depends on
// it and it needs nothing but the store.
bool startup_lock_needed(const app::AppState& state) {
    auto store = state.store.borrow();
    int lock_state = startup_lock_state(*store);
    return lock_state == 1 || lock_state == 2 || (vault::file_exists(store->vault) && !vault::is_open(store->vault));
}

// Seam (application lock): locks the vault and the window. Until it exists
// the lock button stays insensitive (no vault file can be created yet).
void app_lock_now(const std::shared_ptr<app::AppState>&) {}

// Seam (auto-lock): locks an idle application with a vault file.
void auto_lock_tick(app::AppState&, std::chrono::steady_clock::time_point) {}

namespace lock_window {
// Seam (start-up lock window). Without it the application must not open
// unlocked, so it ends as if the lock window had been closed.
void build_lock_window(GtkApplication* application, const std::shared_ptr<app::AppState>&, std::function<void()>) {
    std::fputs("Startsperre: das Sperrfenster ist noch nicht verfügbar.\n", stderr);
    g_application_quit(G_APPLICATION(application));
}
}  // namespace lock_window

namespace window::applock {
// Seam (in-window lock page): an empty page that stays hidden.
LockPage build_lock_page() {
    LockPage page;
    page.page = gobj::Ref<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_visible(page.page.get(), FALSE);
    return page;
}
void connect_lock_page(const std::shared_ptr<MainWindow>&) {}
void apply_lock_state(const std::shared_ptr<MainWindow>&) {}
}  // namespace window::applock

// Seam (preferences window).
void open_preferences(GtkWindow*, const std::shared_ptr<app::AppState>&, int) {}

namespace dialogs::duplicate {
// Seam (already-open question): drops the answer unrun, as a dismissed
// question would.
void ask_open_duplicate(GtkWindow*, std::string, std::function<void(bool)>) {}
}  // namespace dialogs::duplicate

namespace dialogs::vault_unlock {
// Seam (vault gate): runs the operation when the vault is open; the unlock
// dialog that would open it otherwise comes later, so the operation is
// dropped, as for a dismissed dialog.
void ensure_vault_unlocked(GtkWidget*, const std::shared_ptr<app::AppState>& state, VaultUnlockReason,
                           std::function<void()> operation) {
    bool open = false;
    {
        auto store = state->store.borrow();
        open = vault::is_open(store->vault);
    }
    if (open && operation) operation();
}
}  // namespace dialogs::vault_unlock

namespace window {

// Seam (keyboard dispatch): no shortcut is consumed yet.
bool on_key_pressed(const std::shared_ptr<MainWindow>&, guint, GdkModifierType) { return false; }
// Seam (window actions).
void register_window_actions(const std::shared_ptr<MainWindow>&) {}

// Seam (sidebar): an empty column in the sidebar's place.
struct Sidebar {
    gobj::Ref<GtkWidget> widget;
};
std::shared_ptr<Sidebar> build_sidebar(const std::shared_ptr<MainWindow>&) {
    auto sidebar = std::make_shared<Sidebar>();
    sidebar->widget = gobj::Ref<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_vexpand(sidebar->widget.get(), TRUE);
    return sidebar;
}
GtkWidget* sidebar_widget(const Sidebar& sidebar) { return sidebar.widget.get(); }
void rebuild_sidebar(const std::shared_ptr<MainWindow>&) {}

namespace chooser {
// Seam (relay chooser).
void show_server_chooser(const std::shared_ptr<MainWindow>&, std::function<void(std::string)>) {}
}  // namespace chooser

// Seams (tabs and the status line): there are no tabs yet, so the accessors
// are never reached.
void update_status_line(const std::shared_ptr<MainWindow>&) {}
void hang_up_all_sessions(const std::shared_ptr<MainWindow>&) {}
void on_tab_page_detached(const std::shared_ptr<MainWindow>&, AdwTabPage*) {}
void on_selected_page_changed(const std::shared_ptr<MainWindow>&) {}
void on_tab_list_row_activated(const std::shared_ptr<MainWindow>&, GtkListBoxRow*) {}
AdwTabPage* tab_page(const TerminalTab&) { return nullptr; }
bool tab_has_connection(const TerminalTab&, std::string_view) { return false; }
bool tab_sync_on(const TerminalTab&) { return false; }
bool tab_has_focused_pane(const TerminalTab&) { return false; }
void toggle_sync_input(const std::shared_ptr<MainWindow>&) {}
namespace tabs {
void refresh_tabs(const std::shared_ptr<MainWindow>&) {}
}  // namespace tabs

// Seams (splits).
namespace split {
void split_grid(const std::shared_ptr<MainWindow>&) {}
void split_focused_pane_same_connection(const std::shared_ptr<MainWindow>&, int) {}
void open_connection_split_or_tab(const std::shared_ptr<MainWindow>&, const std::string&, bool) {}
}  // namespace split

}  // namespace window

namespace terminal {
// Seams (terminal sessions): no terminals and no askpass broker yet.
void apply_theme_to_terminals(const std::shared_ptr<app::AppState>&) {}
void shutdown_askpass() {}
}  // namespace terminal
