#include "ui/window/tabs.hpp"

#include "ui/window/main_window.hpp"

#include <algorithm>

// Placeholders until tabs exist: no tab is ever added, so the handlers have
// nothing to act on and no session needs hanging up.

window::TabPtr window::tabs::add_tab(const WindowPtr&, const terminal::PanePtr&, layout::PaneId, std::string) {
    return nullptr;
}
void window::tabs::refresh_tabs(const WindowPtr&) {}
void window::open_connection_in_new_tab(const WindowPtr&, const std::string&) {}

bool window::tab_has_connection(std::string_view relay_id, const TerminalTab& tab) {
    auto panes = tab.panes.borrow();
    return std::ranges::any_of(*panes,
                               [relay_id](const auto& entry) { return entry.second->connection_id == relay_id; });
}

void window::switch_to_tab_or_open(const std::string&, const WindowPtr&, const TabPtr&, bool, SwitchForm) {}
void window::update_pane_focus_styles(TerminalTab&) {}

std::vector<terminal::PanePtr> window::tab_panes(const TerminalTab& tab) {
    std::vector<terminal::PanePtr> result;
    for (const auto& entry : *tab.panes.borrow()) result.push_back(entry.second);
    return result;
}

void window::update_status_line(const WindowPtr&) {}
void window::hang_up_all_sessions(const WindowPtr&) {}
void window::on_tab_page_detached(const WindowPtr&, AdwTabPage*) {}
void window::on_selected_page_changed(const WindowPtr&) {}
void window::on_tab_list_row_activated(const WindowPtr&, GtkListBoxRow*) {}
