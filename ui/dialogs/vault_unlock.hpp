#pragma once
// The vault gate: runs an operation at once while the vault is open, else
// after the user has unlocked or created it in the gate's dialog, and never
// when that dialog is dismissed.

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

typedef struct _AdwPasswordEntryRow AdwPasswordEntryRow;

// Why the gate asks; selects the text above the password row.
enum class VaultUnlockReason : std::uint8_t {
    StorePasswords = 0,
    OpenRelay = 1,
    FolderCredentials = 2,
    MoveRelay = 3,
    Unlock = 4,
};

namespace dialogs::vault_unlock {

void ensure_vault_unlocked(GtkWidget* parent, const app::StatePtr& state, VaultUnlockReason reason,
                           std::function<void()> operation);
// "closed" of a dialog with master-password rows: empties them.
void clear_password_rows_on_close(const gobj::WeakRef<AdwPasswordEntryRow>& password_row,
                                  const gobj::WeakRef<AdwPasswordEntryRow>& repeat_row);

}  // namespace dialogs::vault_unlock
