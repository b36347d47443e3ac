#pragma once
// The window's tabs as the rest of the window sees them: the tab record,
// finding a tab, its panes and its focused pane, selecting tabs, and the one
// refresh after the selected tab or a tab's panes changed (pane focus
// styles, sync badge, status line).

#include "ui/cell.hpp"
#include "ui/gobj.hpp"
#include "ui/terminal/terminal.hpp"

#include "core/pane_layout.hpp"

#include <adwaita.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace window {
struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;

struct TerminalTab {
    TerminalTab(std::uint64_t tab_id, layout::PaneId first_pane) : id(tab_id), layout(layout::PaneLayout(first_pane)) {}

    gobj::Ref<AdwTabPage> page;
    gobj::Ref<GtkBox> root;  // holds the pane widget tree
    std::uint64_t id;
    ui::Cell<layout::PaneLayout> layout;
    ui::Cell<std::vector<std::pair<layout::PaneId, terminal::PanePtr>>> panes;  // in the order added
    bool sync = false;
    bool broadcasting = false;  // re-entry guard of the input broadcast
};
using TabPtr = std::shared_ptr<TerminalTab>;

TabPtr tab_by_id(const MainWindow& window, std::uint64_t tab_id);
TabPtr tab_for_page(const MainWindow& window, AdwTabPage* page);
TabPtr selected_tab(const MainWindow& window);
bool is_selected(const MainWindow& window, const TerminalTab& tab);
// The tab the "already open" question offers: the selected tab when it shows
// the relay, else the first such tab in tab order.
TabPtr tab_showing_connection(const WindowPtr& window, std::string_view relay_id);
bool tab_has_connection(std::string_view relay_id, const TerminalTab& tab);

terminal::PanePtr pane_by_id(const TerminalTab& tab, layout::PaneId pane_id);
// Null when the layout's focused id names no pane of the tab.
terminal::PanePtr focused_pane(const TerminalTab& tab);
std::vector<terminal::PanePtr> tab_panes(const TerminalTab& tab);

void select_tab_by_index(const WindowPtr& window, unsigned index);
// Cycles through the tabs; false with fewer than two.
bool select_tab_relative(const WindowPtr& window, int delta);

// Gives the keyboard focus to the tab's focused terminal.
void focus_pane_terminal(const TerminalTab& tab);
// The same, but only for the selected tab: a pane of a tab in the background
// that took the keyboard focus would get the user's typing without being
// seen.
void focus_terminal_if_shown(const MainWindow& window, const TerminalTab& tab);

// Marks the focused pane and dims the others, as the settings say.
void update_pane_focus_styles(TerminalTab& tab);
// The one refresh after the selected tab, a tab's panes, its focused pane or
// its sync flag changed, or anything else the status bar shows: the focus
// styles of `changed` when given, the sync badge and the status line.
void tab_state_changed(const WindowPtr& window, TerminalTab* changed = nullptr);
// The focus callback of every pane: the pane becomes the tab's focused one.
void on_pane_focus(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId pane_id);

}  // namespace window
