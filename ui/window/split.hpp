#pragma once
// Splits inside a tab, synchronised input, single mode and the 2x2 grid.

#include "ui/window/tabs.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace window {

// A split or grid waiting for the vault; it checks on arrival that its tab
// and target pane still exist.
struct PendingSplit {
    std::uint64_t tab_id = 0;
    layout::PaneId target_pane = 0;
    bool stacked = false;
    std::string relay_id;
};
struct PendingGrid {
    std::uint64_t tab_id = 0;
    layout::PaneId target_pane = 0;
    std::string relay_id;
};

// `stacked`: one above the other; otherwise side by side.
void open_connection_split_or_tab(const WindowPtr& window, const std::string& relay_id, bool stacked);
void split_focused_pane_same_connection(const WindowPtr& window, bool stacked);
void toggle_sync_input(const WindowPtr& window);

namespace split {
void split_pane_with_connection(const WindowPtr& window, const TabPtr& tab, layout::PaneId target_pane, bool stacked,
                                const std::string& relay_id);
void split_grid(const WindowPtr& window);
void close_pane(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId pane_id);
void broadcast_input(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId source_pane, std::string_view bytes);
void single_mode(const WindowPtr& window);
// Direction 0 left, 1 right, 2 up, 3 down; true when the focus moved.
bool move_focus(const WindowPtr& window, int direction);
// Whether opening the relay must wait for the vault: its first password
// source is a vault reference and the vault is locked.
bool waits_for_vault(const WindowPtr& window, const std::string& relay_id);
// The work of a split and of the grid after the vault check, for the vault
// deferrals too: each does nothing when its tab or target pane is gone.
void run_pending_split(const WindowPtr& window, const PendingSplit& pending);
void run_pending_grid(const WindowPtr& window, const PendingGrid& pending);
void insert_paned_split(TerminalTab& tab, GtkWidget* old_widget, GtkWidget* new_widget, bool stacked);
void remove_from_paned(TerminalTab& tab, GtkWidget* widget);
}  // namespace split

}  // namespace window
