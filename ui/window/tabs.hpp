#pragma once
// Terminal tabs: one page of the tab view per tab, opening a relay in a new
// tab, the tab view's signals, single mode and hanging up the sessions.

#include "ui/window/tab_model.hpp"

#include <functional>
#include <memory>
#include <string>

namespace window {

namespace tabs {
// The caller has taken `pane_id` from the window's pane counter.
TabPtr add_tab(const WindowPtr& window, const terminal::PanePtr& pane, layout::PaneId pane_id, std::string relay_id);
// A new session for the relay in a new tab, without asking the vault.
void open_new_tab(const WindowPtr& window, const std::string& relay_id);
void refresh_tabs(const WindowPtr& window);
// Keeps the focused pane of the selected tab and moves each other pane into
// a tab of its own.
void single_mode(const WindowPtr& window);
}  // namespace tabs

// Sends SIGHUP to the ssh child of every pane.
void hang_up_all_sessions(const WindowPtr& window);

void connect_tab_signals(const WindowPtr& window);
void on_tab_page_detached(const WindowPtr& window, AdwTabPage* page);
void on_selected_page_changed(const WindowPtr& window);
void on_tab_list_row_activated(const WindowPtr& window, GtkListBoxRow* row);

// Run when the chooser's popover closes: empties the window's chooser slot
// and gives the focus back to the selected tab's focused terminal.
std::function<void()> chooser_close_hook(const WindowPtr& window);

}  // namespace window
