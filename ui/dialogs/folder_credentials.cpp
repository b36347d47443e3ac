/*
 * Edits a folder's SSH user and optional vault password. The dialog state shares the password
 * field, the user picker and a save-action cell. A save reads the password change first; when
 * there is none, it hands the cell to the vault prompt and writes nothing. Otherwise the store
 * write runs under a short exclusive borrow, and InventoryChanged is emitted after it whether it
 * succeeded or failed.
 */
#include "ui/dialogs/folder_credentials.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/dialogs/pwfield.hpp"
#include "ui/dialogs/user_picker.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"

#include "base/text.hpp"
#include "core/folders.hpp"
#include "core/store/credentials.hpp"
#include "core/store/users.hpp"

#include <adwaita.h>

#include <utility>

namespace dialogs::folder {

namespace {

struct FolderCredentialsDialogState {
    DialogRecord base;
    std::string folder;
    pwfield::FieldPtr password;
    // The same cell goes to connect_save and to ask_for_vault, so the vault prompt reaches this
    // dialog's save handler.
    SaveActionCell save_action;
    UserPickerPtr user_picker;
};

void save_folder_credentials(const FolderCredentialsDialogState& state) {
    auto open = state.base.open();
    if (!open) return;
    const auto& [parts] = *open;
    app::AppState& app_state = *state.base.app;
    clear_error_label(parts.error.get());

    auto change = pwfield::password_for_save(*state.password, app_state);
    // Without a change to save, the vault is asked for with the save cell and this dialog's error
    // label. The store is left as it is.
    if (!change) {
        pwfield::ask_for_vault(GTK_WIDGET(parts.host.get()), state.base.app, state.save_action, parts.error.get());
        return;
    }

    const std::string user = read_user_picker(*state.user_picker);
    CoreResult<> saved;
    {
        // The borrow is scoped to the write, so it is gone before the event lets listeners read
        // the store.
        auto store = app_state.store.borrow_mut();
        saved = store::save_folder_config(*store, state.folder, user, *change);
    }
    if (saved) {
        // The password entry is emptied only after a successful save. A failed save keeps what was
        // typed for another try.
        pwfield::clear_entry(*state.password);
        app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
        close_dialog(parts.dialog.get());
        return;
    }
    // The store may have written the inventory before a later step (deleting
    // the released vault entry) failed; the listeners must show what is on
    // disk. After a refusal that changed nothing the event costs one refresh.
    app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
    show_error_label(parts.error.get(), core_error_display(saved.error()));
}

}  // namespace

// A folder of depth 1 or less inherits the settings' default user. A deeper one takes the
// effective user of its parent path; for example, "A/B/C" looks up "A/B". An empty user gives
// "Kein Benutzer (erben)".
std::string inherited_user_label(const Store& store, std::string_view folder) {
    std::string user;
    if (folder_depth(folder) <= 1) user = store.settings.default_user;
    else user = effective_folder_user(store, folder.substr(0, folder.rfind('/')), "");
    return user.empty() ? std::string("Kein Benutzer (erben)")
                        : "Vom übergeordneten Ordner erben (" + bidi_isolate(user) + ")";
}

void open_folder_credentials_dialog(GtkWindow* parent, const app::StatePtr& state, std::string folder) {
    std::string first_item;
    std::string configured_user;
    std::string reference;
    {
        auto store = state->store.borrow();
        // A folder without a config starts with no user and no password reference.
        if (auto config = store->folder_configs.find(folder); config != store->folder_configs.end()) {
            configured_user = config->second.user;
            reference = config->second.password_ref;
        }
        first_item = inherited_user_label(*store, folder);
    }

    GtkWidget* page = adw_preferences_page_new();
    GtkWidget* group = adw_preferences_group_new();
    markup::set_group_description(ADW_PREFERENCES_GROUP(group),
                                  "Der Benutzer gilt für alle Relais und Unterordner, die keinen eigenen haben.");
    // The picker preselects the configured user; its first item stands for inheriting.
    auto picker = user_picker(*state, "folder-user", "SSH-Benutzer", configured_user, first_item);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(picker->combo.get()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(picker->manual.get()));
    auto field = pwfield::build_password_field(GTK_WIDGET(parent), state, "Passwort (optional)", "folder-password",
                                               reference, false);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(field->entry_row.get()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(field->hint_row.get()));
    GtkLabel* error = error_label("folder-cred-error");
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));

    // For a top-level folder rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    const std::string last_segment = folder.substr(folder.rfind('/') + 1);
    DialogFrame frame =
        dialog_frame("Zugangsdaten für „" + bidi_isolate(last_segment) + "“", "Speichern", page, 420, error);
    GtkWindow* dialog = GTK_WINDOW(frame.dialog);

    // Created empty here and shared between the dialog state and connect_save.
    auto cell = std::make_shared<ui::Cell<SaveAction>>();
    auto dialog_state = std::make_shared<FolderCredentialsDialogState>(FolderCredentialsDialogState{
        .base = DialogRecord::of(state, parent, frame, error),
        .folder = std::move(folder),
        .password = field,
        .save_action = cell,
        .user_picker = picker,
    });
    // Enter in the password row saves like the OK button.
    pwfield::connect_save(frame, field, cell, {ADW_ENTRY_ROW(field->entry_row.get())},
                          [dialog_state] { save_folder_credentials(*dialog_state); });

    compat::dialog_present(dialog, GTK_WIDGET(parent));
}

}  // namespace dialogs::folder
