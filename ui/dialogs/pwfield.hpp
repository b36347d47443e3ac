#pragma once
// The password row of the relay, folder credentials and SSH user dialogs: it
// shows the stored password while the vault is open, offers to unlock it
// while it is locked, and tells the save handler what to do with the stored
// password.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/gobj.hpp"

#include "base/secret.hpp"
#include "core/error.hpp"
#include "core/model/password_change.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

typedef struct _AdwPasswordEntryRow AdwPasswordEntryRow;
typedef struct _AdwActionRow AdwActionRow;
typedef struct _AdwEntryRow AdwEntryRow;

namespace dialogs::pwfield {

struct PasswordField {
    std::string title;
    gobj::Ref<AdwPasswordEntryRow> entry_row;
    gobj::Ref<GtkButton> unlock_button;
    gobj::Ref<AdwActionRow> hint_row;
    std::shared_ptr<ui::Cell<bool>> edited;
    std::shared_ptr<ui::Cell<bool>> suppress;
    ui::Cell<std::string> stored_reference;
    ui::Cell<std::optional<std::string>> inherited_user;
    bool duplicate = false;
};
using FieldPtr = std::shared_ptr<PasswordField>;

FieldPtr build_password_field(GtkWidget* gate_parent, const app::StatePtr& state, std::string title,
                              std::string widget_name, std::string stored_reference, bool duplicate);
void clear_entry(PasswordField& field);
void refresh(PasswordField& field, app::AppState& state);
void on_vault_state_changed(PasswordField& field, app::AppState& state);
// `user`: the SSH user whose password applies and that user's stored
// reference, or none.
void set_inherited_user(PasswordField& field, app::AppState& state,
                        std::optional<std::pair<std::string, std::string>> user, std::string own_reference);
// The inherited user's name and the typed text, when the user typed one.
std::optional<std::pair<std::string, SecretString>> revealed_password(PasswordField& field);
// `VaultLocked` when the change needs the vault and it is locked.
CoreResult<PasswordChange> password_for_save(PasswordField& field, app::AppState& state);

// The save handler of a dialog with a password field: OK runs `save`, Enter
// in `rows` too. Closing the dialog clears the typed password and drops the
// handler, which breaks the cycle handler -> dialog state -> cell.
void connect_save(const DialogFrame& frame, const FieldPtr& field, const SaveActionCell& cell,
                  std::initializer_list<AdwEntryRow*> rows, std::function<void()> save);
// A save refused because the vault is locked: says so in `error` and asks
// the gate, which runs the dialog's save again once the vault is open, as
// long as the dialog still holds it.
void ask_for_vault(GtkWidget* gate_parent, const app::StatePtr& state, const SaveActionCell& cell, GtkLabel* error);

}  // namespace dialogs::pwfield
