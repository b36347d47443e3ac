#include "ui/dialogs/vault_unlock.hpp"

#include "core/vault/vault.hpp"

#include <adwaita.h>

// Placeholder until the dialog exists: an open vault runs the operation; a
// locked one drops it, as a dismissed dialog would.
void dialogs::vault_unlock::ensure_vault_unlocked(GtkWidget*, const app::StatePtr& state, VaultUnlockReason,
                                                  std::function<void()> operation) {
    bool open = false;
    {
        auto store = state->store.borrow();
        open = vault::is_open(store->vault);
    }
    if (open && operation) operation();
}

// Placeholder: there is no dialog to submit yet.
void dialogs::vault_unlock::on_vault_unlock_clicked(const std::shared_ptr<UnlockDialogState>&) {}

void dialogs::vault_unlock::clear_password_rows_on_close(const gobj::WeakRef<AdwPasswordEntryRow>& password_row,
                                                         const gobj::WeakRef<AdwPasswordEntryRow>& repeat_row) {
    for (const auto* weak : {&password_row, &repeat_row})
        if (auto row = weak->lock()) gtk_editable_set_text(GTK_EDITABLE(row.get()), "");
}
