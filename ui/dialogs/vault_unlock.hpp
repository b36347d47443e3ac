#pragma once
// The vault gate: runs an operation at once while the vault is open, else
// after the user has unlocked or created it in the gate's dialog, and never
// when that dialog is dismissed.

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>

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

using PendingCallback = std::shared_ptr<ui::Cell<std::function<void()>>>;

// One per dialog, held by the dialog's handlers; the caller's operation
// goes with it.
struct UnlockDialogState {
    gobj::WeakRef<AdwPasswordEntryRow> password_row;
    gobj::WeakRef<AdwPasswordEntryRow> repeat_row;
    gobj::WeakRef<GtkLabel> error_label;
    gobj::WeakRef<GtkWindow> dialog;
    app::StatePtr app;
    PendingCallback pending;
    bool creating = false;
};

void ensure_vault_unlocked(GtkWidget* parent, const app::StatePtr& state, VaultUnlockReason reason,
                           std::function<void()> operation);
// The submit of the dialog.
void on_vault_unlock_clicked(const std::shared_ptr<UnlockDialogState>& dialog_state);
// "closed" of a dialog with master-password rows: empties them.
void clear_password_rows_on_close(const gobj::WeakRef<AdwPasswordEntryRow>& password_row,
                                  const gobj::WeakRef<AdwPasswordEntryRow>& repeat_row);

}  // namespace dialogs::vault_unlock
