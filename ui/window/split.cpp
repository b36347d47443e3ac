#include "ui/window/split.hpp"

#include "ui/window/main_window.hpp"

// Placeholders until splits exist: with no tabs there is no pane to split,
// close, focus or feed, so each does nothing.

void window::open_connection_split_or_tab(const WindowPtr&, const std::string&, bool) {}
void window::split_focused_pane_same_connection(const WindowPtr&, bool) {}
void window::toggle_sync_input(const WindowPtr&) {}
void window::split::split_pane_with_connection(const WindowPtr&, const TabPtr&, layout::PaneId, bool,
                                               const std::string&) {}
void window::split::split_grid(const WindowPtr&) {}
void window::split::close_pane(const WindowPtr&, std::uint64_t, layout::PaneId) {}
void window::split::broadcast_input(const WindowPtr&, std::uint64_t, layout::PaneId, std::string_view) {}
void window::split::single_mode(const WindowPtr&) {}
bool window::split::move_focus(const WindowPtr&, int) { return false; }
void window::split::insert_paned_split(TerminalTab&, GtkWidget*, GtkWidget*, bool) {}
void window::split::remove_from_paned(TerminalTab&, GtkWidget*) {}
