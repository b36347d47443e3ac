#pragma once
// Opening a relay from the shell: into a new tab, a split or the 2x2 grid,
// the "already open" question, the vault gate for a relay whose password
// lies in the vault, and the two hooks through which window code reaches
// those dialogs.

#include "ui/dialogs/vault_unlock.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"
#include "ui/window/when_unlocked.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace window {

// What the "switch" answer of the already-open question does.
enum class SwitchForm : std::uint8_t {
    // Show the tabs, select the page and focus the tab's focused pane.
    Full,
    // Select the page only; the selection handler moves the focus.
    SelectOnly,
};

// What a relay picked in the relay chooser is opened as.
enum class ChooserPurpose : std::uint8_t { SplitSideBySide, SplitStacked, NewTab, AddPane };

void connect_relay(const WindowPtr& window, const std::string& relay_id, SwitchForm form);
void open_connection_in_new_tab(const WindowPtr& window, const std::string& relay_id);
void switch_to_tab_or_open(const std::string& relay_id, const WindowPtr& window, const TabPtr& tab,
                           bool switch_to_tab, SwitchForm form);

// `stacked`: one above the other; otherwise side by side.
void open_connection_split_or_tab(const WindowPtr& window, const std::string& relay_id, bool stacked);
void split_focused_pane_same_connection(const WindowPtr& window, bool stacked);
namespace split {
void split_pane_with_connection(const WindowPtr& window, const TabPtr& tab, layout::PaneId target_pane, bool stacked,
                                const std::string& relay_id);
void split_grid(const WindowPtr& window);
}  // namespace split

// The result callback handed to the relay chooser; it holds the window for
// as long as the chooser keeps it.
std::function<void(std::string relay_id)> on_chooser_open(const WindowPtr& window, ChooserPurpose purpose);

// The window's hooks (`WindowHooks`).
void ask_duplicate_hook(const WindowPtr& window, std::string relay_name,
                        std::function<void(bool switch_to_tab)> answer);
void ensure_unlocked_hook(const WindowPtr& window, VaultUnlockReason reason, std::function<void()> operation);

}  // namespace window
