/*
 * Runs the dialog for creating or editing one saved SSH user. open_user_dialog looks the name up
 * to choose edit or new mode and prefill the rows, then builds name, password and key rows and
 * keeps weak references to them, with the password field and save-action cell, in a shared
 * UserDialogState that the save callback captures. save_user checks the name, gets the password
 * change or hands over to the vault prompt, saves under a mutable store borrow, and then closes
 * the dialog or shows the error. InventoryChanged goes out whenever the users list changed, even
 * on a failed save.
 */
#include "ui/prefs/user_dialog.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/dialogs/pwfield.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/rows.hpp"

#include "base/text.hpp"
#include "core/store/users.hpp"

#include <adwaita.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace prefs::users {

namespace {

// Held by a shared pointer that the save callback captures, so it lives as long as that callback;
// the rows are weak and save_user returns at once when base.open yields no value.
struct UserDialogState {
    dialogs::DialogRecord base;
    gobj::WeakRef<AdwEntryRow> name_row;
    gobj::WeakRef<AdwEntryRow> key_row;
    dialogs::pwfield::FieldPtr password;
    dialogs::SaveActionCell save_action;
    // True only when open_user_dialog found the user; the name row is then insensitive, and
    // save_user skips the duplicate check.
    bool editing = false;
};

// Exact, case-sensitive comparison; the shared borrow ends when the function returns.
bool user_exists(app::AppState& state, std::string_view name) {
    auto store = state.store.borrow();
    return std::any_of(store->users.begin(), store->users.end(),
                       [&](const SshUser& u) { return u.username == name; });
}

// The focus always goes to the name row, also for an InvalidUser error from the store.
void refuse(GtkLabel* error, AdwEntryRow* name_row, std::string_view text) {
    dialogs::show_error_label(error, text);
    gtk_widget_grab_focus(GTK_WIDGET(name_row));
}

void save_user(const UserDialogState& state) {
    auto open = state.base.open(state.name_row, state.key_row);
    if (!open) return;
    const auto& [parts, name_row, key_row] = *open;
    const auto& error = parts.error;
    app::AppState& app_state = *state.base.app;
    dialogs::clear_error_label(error.get());

    // The trimmed text is what is checked and what is saved.
    const std::string name(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(name_row.get()))));
    if (name.empty()) return refuse(error.get(), name_row.get(), "Der Benutzername darf nicht leer sein.");
    // Saving a new user under a taken name would replace that user's key
    // path and password without a word.
    if (!state.editing && user_exists(app_state, name))
        return refuse(error.get(), name_row.get(), msg_user_exists(name));

    // No change value means the password step needs the vault: the prompt gets the save-action
    // cell and the error label, and this attempt ends with the dialog open and nothing saved.
    auto change = dialogs::pwfield::password_for_save(*state.password, app_state);
    if (!change) {
        dialogs::pwfield::ask_for_vault(GTK_WIDGET(parts.host.get()), state.base.app, state.save_action, error.get());
        return;
    }

    const std::string key_path(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(key_row.get()))));
    CoreResult<> saved;
    bool users_changed = false;
    {
        auto store = app_state.store.borrow_mut();
        // A copy of the list taken before the save lets a failed save still tell whether the users
        // changed.
        const std::vector<SshUser> before = store->users;
        saved = store::save_user(*store, name, *change, key_path);
        users_changed = store->users != before;
    }
    if (saved) {
        dialogs::pwfield::clear_entry(*state.password);
        // The event goes out before the dialog closes, so the page rebuilds its rows from the
        // saved list.
        app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
        dialogs::close_dialog(parts.dialog.get());
        return;
    }
    // The inventory may be saved and a later vault step failed: the page
    // must show what is on disk.
    if (users_changed) app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
    // Only an InvalidUser error moves the focus to the name row; any other error just shows its
    // text.
    if (saved.error().kind == CoreError::Kind::InvalidUser)
        refuse(error.get(), name_row.get(), core_error_display(saved.error()));
    else dialogs::show_error_label(error.get(), core_error_display(saved.error()));
}

// Builds one entry row with title, widget name and initial text; the row is returned for the
// caller to add to a group.
AdwEntryRow* entry_row(const char* title, const char* name, const std::string& text) {
    auto* row = ADW_ENTRY_ROW(adw_entry_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    gtk_widget_set_name(GTK_WIDGET(row), name);
    gtk_editable_set_text(GTK_EDITABLE(row), text.c_str());
    return row;
}

}  // namespace

std::string msg_user_exists(std::string_view name) {
    return "Ein User „" + bidi_isolate(name) + "“ existiert bereits.";
}

void open_user_dialog(GtkWindow* parent, const app::StatePtr& state, std::optional<std::string> name) {
    bool editing = false;
    std::string user_name;
    std::string reference;
    std::string key_path;
    if (name) {
        // The fields are copied out while the store is borrowed, so the dialog keeps no reference
        // into the users list.
        auto store = state->store.borrow();
        auto found = std::find_if(store->users.begin(), store->users.end(),
                                  [&](const SshUser& u) { return u.username == *name; });
        if (found != store->users.end()) {
            editing = true;
            user_name = found->username;
            // The user's password reference, not a password, goes to the password field builder.
            reference = found->password_ref;
            key_path = found->default_key_path;
        }
    }

    GtkWidget* page = adw_preferences_page_new();
    GtkWidget* group = adw_preferences_group_new();
    AdwEntryRow* name_row = entry_row("Benutzername", "user-name", user_name);
    // In edit mode the name cannot change, so saving always targets the user that was found.
    if (editing) gtk_widget_set_sensitive(GTK_WIDGET(name_row), FALSE);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(name_row));
    auto field = dialogs::pwfield::build_password_field(GTK_WIDGET(parent), state, "Passwort (für den SSH-Login)",
                                                        "user-password", reference, false);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(field->entry_row.get()));
    AdwEntryRow* key_row = entry_row("Standard-Schlüssel (optional)", "user-key", key_path);
    GtkButton* key_button = icon_button("document-open-symbolic", "Schlüsseldatei wählen", {});
    // The key row is captured weakly, so the button's handler does not keep a closed dialog's row
    // alive.
    gobj::connect(key_button, "clicked", [key = gobj::WeakRef<AdwEntryRow>(key_row)](GtkButton*) {
        dialogs::connection::choose_key_file(key);
    });
    adw_entry_row_add_suffix(key_row, GTK_WIDGET(key_button));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(key_row));
    GtkLabel* error = dialogs::error_label("user-error");
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));

    dialogs::DialogFrame frame =
        dialogs::dialog_frame(editing ? "User bearbeiten" : "Neuer User", "Speichern", page, 420, error);
    GtkWindow* dialog = GTK_WINDOW(frame.dialog);

    // The same save-action cell goes into the dialog state and to connect_save, so the vault
    // prompt and the save wiring share one value.
    auto cell = std::make_shared<ui::Cell<dialogs::SaveAction>>();
    auto dialog_state = std::make_shared<UserDialogState>(UserDialogState{
        .base = dialogs::DialogRecord::of(state, parent, frame, error),
        .name_row = gobj::WeakRef<AdwEntryRow>(name_row),
        .key_row = gobj::WeakRef<AdwEntryRow>(key_row),
        .password = field,
        .save_action = cell,
        .editing = editing,
    });
    // The name, key and password rows are passed to connect_save together with the callback that
    // runs save_user on the shared state.
    dialogs::pwfield::connect_save(frame, field, cell, {name_row, key_row, ADW_ENTRY_ROW(field->entry_row.get())},
                                   [dialog_state] { save_user(*dialog_state); });

    compat::dialog_present(dialog, GTK_WIDGET(parent));
    dialogs::focus_later(GTK_WIDGET(name_row));
}

}  // namespace prefs::users
