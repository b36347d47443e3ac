#pragma once
// Opening a relay from the shell: the "already open" question, the vault
// gate for a relay whose password lies in the vault, and the two hooks
// through which window code reaches those dialogs.

#include "ui/dialogs/vault_unlock.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"

#include <functional>
#include <memory>
#include <string>

namespace window {

void connect_relay(const WindowPtr& window, const std::string& relay_id, SwitchForm form);

// The deferrals until the vault is open.
void open_tab_when_unlocked(const WindowPtr& window, VaultUnlockReason reason, std::string relay_id);
void split_when_unlocked(const WindowPtr& window, VaultUnlockReason reason, PendingSplit pending);
void grid_split_when_unlocked(const WindowPtr& window, VaultUnlockReason reason, PendingGrid pending);

// The window's hooks (`WindowHooks`).
void ask_duplicate_hook(const WindowPtr& window, std::string relay_name,
                        std::function<void(bool switch_to_tab)> answer);
void ensure_unlocked_hook(const WindowPtr& window, VaultUnlockReason reason, std::function<void()> operation);

}  // namespace window
