#pragma once
// Terminal tabs: one page of the tab view per tab, the panes it holds, the
// answer to the "already open" question, pane focus styling and the status
// line.

#include "ui/cell.hpp"
#include "ui/gobj.hpp"
#include "ui/terminal.hpp"

#include "core/pane_layout.hpp"

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// What the "switch" answer of the already-open question does.
enum class SwitchForm : std::uint8_t {
    // Show the tabs, select the page and focus the tab's focused pane.
    Full,
    // Select the page only; the selection handler moves the focus.
    SelectOnly,
};

// What a relay picked in the relay chooser is opened as.
enum class ChooserPurpose : std::uint8_t { SplitSideBySide, SplitStacked, NewTab, AddPane };

namespace tabs {
// The caller has taken `pane_id` from the window's pane counter.
TabPtr add_tab(const WindowPtr& window, const terminal::PanePtr& pane, layout::PaneId pane_id, std::string relay_id);
// The pane's exit, focus and commit callbacks for its place in the tab; they
// hold the window weakly.
void install_pane_callbacks(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId pane_id,
                            const terminal::PanePtr& pane);
void refresh_tabs(const WindowPtr& window);
}  // namespace tabs

void open_connection_in_new_tab(const WindowPtr& window, const std::string& relay_id);
bool tab_has_connection(std::string_view relay_id, const TerminalTab& tab);
void switch_to_tab_or_open(const std::string& relay_id, const WindowPtr& window, const TabPtr& tab,
                           bool switch_to_tab, SwitchForm form);
void update_pane_focus_styles(TerminalTab& tab);
// The focus callback of every pane: the pane becomes the tab's focused one.
void on_pane_focus(const WindowPtr& window, std::uint64_t tab_id, layout::PaneId pane_id);
std::vector<terminal::PanePtr> tab_panes(const TerminalTab& tab);
void update_status_line(const WindowPtr& window);
// Sends SIGHUP to the ssh child of every pane.
void hang_up_all_sessions(const WindowPtr& window);

void on_tab_page_detached(const WindowPtr& window, AdwTabPage* page);
void on_selected_page_changed(const WindowPtr& window);
void on_tab_list_row_activated(const WindowPtr& window, GtkListBoxRow* row);

// The result callback handed to the relay chooser; it holds the window for
// as long as the chooser keeps it.
std::function<void(std::string relay_id)> on_chooser_open(const WindowPtr& window, ChooserPurpose purpose);
// Run when the chooser's popover closes: empties the window's chooser slot
// and gives the focus back to the selected tab's focused terminal.
std::function<void()> chooser_close_hook(const WindowPtr& window);

}  // namespace window
