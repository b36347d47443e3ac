#pragma once
// Opening work that waits behind the vault gate: a new tab, a split or the
// 2x2 grid for a relay whose password lies in the locked vault. The work
// runs at once while the vault is open, after an unlock otherwise, and is
// dropped when the gate is dismissed.

#include "ui/dialogs/vault_unlock.hpp"
#include "ui/window/split.hpp"

#include <memory>
#include <string>

namespace window {

// Whether opening the relay must wait for the vault: its first password
// source is a vault reference and the vault is locked.
bool waits_for_vault(const MainWindow& window, const std::string& relay_id);

// Once the vault is open the opening goes straight to the session: the
// already-open question and the password kind were settled before.
void open_tab_when_unlocked(const WindowPtr& window, VaultUnlockReason reason, std::string relay_id);
// The pending split or grid checks on arrival that its tab and target pane
// still exist, since either may have closed while the gate was asking.
void split_when_unlocked(const WindowPtr& window, VaultUnlockReason reason, PendingSplit pending);
void grid_split_when_unlocked(const WindowPtr& window, VaultUnlockReason reason, PendingGrid pending);

}  // namespace window
