#pragma once
// The password row of the relay, folder credentials and SSH user dialogs: it
// shows the stored password while the vault is open, offers to unlock it
// while it is locked, and tells the save handler what to do with the stored
// password.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/gobj.hpp"

#include "base/secret.hpp"
#include "core/error.hpp"
#include "core/model/password_change.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

typedef struct _AdwPasswordEntryRow AdwPasswordEntryRow;
typedef struct _AdwActionRow AdwActionRow;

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

}  // namespace dialogs::pwfield
