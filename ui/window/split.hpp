#pragma once
// Splits inside a tab: adding and closing panes in the pane tree, the pane
// callbacks, moving the focus between panes and synchronised input.

#include "ui/window/tab_model.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace window {

// A split or grid, also when it waited for the vault; it checks on arrival
// that its tab and target pane still exist.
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

void toggle_sync_input(const WindowPtr& window);

namespace split {
// The pane's exit, focus, commit and paste callbacks for its place in the
// tab; they hold the window weakly.
void install_pane_callbacks(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId pane_id,
                            const terminal::PanePtr& pane);
void close_pane(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId pane_id);
void broadcast_input(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId source_pane, std::string_view bytes);
// A paste into each other pane, framed by that pane's own bracketed-paste mode.
void broadcast_paste(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId source_pane, std::string_view text);
// Direction 0 left, 1 right, 2 up, 3 down; true when the focus moved.
bool move_focus(const WindowPtr& window, int direction);
// The work of a split and of the grid once the vault allows it: each does
// nothing when its tab or target pane is gone.
void run_pending_split(const WindowPtr& window, const PendingSplit& pending);
void run_pending_grid(const WindowPtr& window, const PendingGrid& pending);
void insert_paned_split(TerminalTab& tab, GtkWidget* old_widget, GtkWidget* new_widget, bool stacked);
void remove_from_paned(TerminalTab& tab, GtkWidget* widget);
}  // namespace split

}  // namespace window
