/*
 * Builds the two security-page dialogs that open the vault themselves: changing the master
 * password, and moving plaintext passwords into the vault. Each builder makes password rows, puts
 * them on a page inside a dialog frame with an error label, and keeps weak references to the rows
 * together with a DialogRecord in a shared state object that the submit closure captures. On
 * submit, the handler gets the rows back through the record and checks the texts. It borrows the
 * store mutably only for the core call. On success it empties the rows, emits state events, closes
 * the dialog and shows a toast on the host. Failures stay in the dialog as an error label.
 */
#include "ui/prefs/master_password.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/compat/rows.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gtypes.hpp"

#include "base/secret.hpp"
#include "core/messages.hpp"
#include "core/migrate.hpp"
#include "core/model/settings.hpp"

#include <adwaita.h>

#include <memory>

namespace prefs {

namespace {

using PasswordRow = gobj::WeakRef<AdwPasswordEntryRow>;

// Shared by the submit closure; the rows are held weakly, so the closure keeps no row alive.
struct ChangeMasterState {
    dialogs::DialogRecord base;
    PasswordRow current;
    PasswordRow fresh;
    PasswordRow repeat;
};

// `creating` is fixed when the dialog is built: it is true when no vault file existed then, and
// only then is the repeat row checked.
struct MigrateState {
    dialogs::DialogRecord base;
    PasswordRow password;
    PasswordRow repeat;
    bool creating = false;
};

AdwPasswordEntryRow* password_row(const char* name, const char* title) {
    auto* row = compat::password_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    gtk_widget_set_name(GTK_WIDGET(row), name);
    return row;
}

// The row's text as a secret; the widget's own buffer is the toolkit's.
SecretString text_of(AdwPasswordEntryRow* row) { return SecretString(std::string_view(gtk_editable_get_text(GTK_EDITABLE(row)))); }

void set_empty(AdwPasswordEntryRow* row) { gtk_editable_set_text(GTK_EDITABLE(row), ""); }

// Does nothing once the row has been destroyed.
void focus_row(const PasswordRow& row) {
    if (auto r = row.lock()) gtk_widget_grab_focus(GTK_WIDGET(r.get()));
}

// One group holding the rows in the given order, under the description.
AdwPreferencesPage* page_with(const char* description, std::initializer_list<AdwPasswordEntryRow*> rows) {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_description(group, description);
    for (auto* row : rows) adw_preferences_group_add(group, GTK_WIDGET(row));
    adw_preferences_page_add(page, group);
    return page;
}

// Checks run in order: the current password is not empty, the new one is not empty, and the repeat
// matches. Each failure shows its message, focuses the row at fault and returns before the store
// is touched. When `open` yields nothing, the dialog is gone and the click is ignored.
void on_change_master_clicked(const std::shared_ptr<ChangeMasterState>& s) {
    auto open = s->base.open(s->current, s->fresh, s->repeat);
    if (!open) return;
    const auto& [parts, current, fresh, repeat] = *open;
    const auto& error = parts.error;
    app::AppState& app_state = *s->base.app;
    dialogs::clear_error_label(error.get());

    const SecretString old_password = text_of(current.get());
    const SecretString new_password = text_of(fresh.get());
    if (old_password.empty()) {
        dialogs::show_error_label(error.get(), "Das Master-Passwort darf nicht leer sein.");
        gtk_widget_grab_focus(GTK_WIDGET(current.get()));
        return;
    }
    if (new_password.empty()) {
        dialogs::show_error_label(error.get(), "Das neue Passwort darf nicht leer sein.");
        gtk_widget_grab_focus(GTK_WIDGET(fresh.get()));
        return;
    }
    // The repeated text lives only in this block, so its copy goes as soon as the comparison is
    // done.
    bool same = false;
    {
        const SecretString repeated = text_of(repeat.get());
        // Compared in constant time, like the repeat check of the migrate dialog.
        same = constant_time_str_eq(new_password.view(), repeated.view());
    }
    if (!same) {
        dialogs::show_error_label(error.get(), "Die Passwörter stimmen nicht überein.");
        gtk_widget_grab_focus(GTK_WIDGET(repeat.get()));
        return;
    }

    // The mutable borrow ends with the block, before the event, the closing and the toast run.
    CoreResult<> result;
    {
        auto store = app_state.store.borrow_mut();
        result = store_change_master_password(*store, old_password, new_password);
    }
    if (!result) {
        // On a wrong current password only that row is emptied and refocused; the new and repeated
        // passwords keep their text.
        if (result.error().kind == CoreError::Kind::WrongMasterPassword) {
            dialogs::show_error_label(error.get(), "Das aktuelle Master-Passwort ist falsch.");
            set_empty(current.get());
            gtk_widget_grab_focus(GTK_WIDGET(current.get()));
        } else {
            dialogs::show_error_label(error.get(), core_error_display(result.error()));
        }
        return;
    }
    // Success: all three rows are emptied before the dialog closes, and the toast goes to the host
    // because the dialog is about to go.
    set_empty(current.get());
    set_empty(fresh.get());
    set_empty(repeat.get());
    touch_activity(app_state);
    app::emit_state_event(app_state, app::StateEvent::VaultChanged);
    dialogs::close_dialog(parts.dialog.get());
    dialogs::show_toast(GTK_WIDGET(parts.host.get()), app_state, "Master-Passwort geändert");
}

// Same flow as the change dialog, but the repeat is checked only when creating a vault, and no row
// is refocused on failure.
void on_migrate_clicked(const std::shared_ptr<MigrateState>& s) {
    auto open = s->base.open(s->password, s->repeat);
    if (!open) return;
    const auto& [parts, password, repeat] = *open;
    const auto& error = parts.error;
    app::AppState& app_state = *s->base.app;
    dialogs::clear_error_label(error.get());

    const SecretString master = text_of(password.get());
    if (master.empty()) {
        dialogs::show_error_label(error.get(), "Das Master-Passwort darf nicht leer sein.");
        return;
    }
    // With an existing vault the repeat row is hidden, and its text is ignored here.
    if (s->creating) {
        const SecretString repeated = text_of(repeat.get());
        if (!constant_time_str_eq(master.view(), repeated.view())) {
            dialogs::show_error_label(error.get(), "Die Passwörter stimmen nicht überein.");
            return;
        }
    }

    CoreResult<std::size_t> moved;
    {
        auto store = app_state.store.borrow_mut();
        // On success `moved` holds the count that the toast reports through
        // msg_passwords_migrated.
        moved = migrate::migrate_passwords_to_vault(*store, master);
    }
    if (!moved) {
        // A wrong password empties only the password row; other errors are wrapped in the
        // migration-failed message.
        if (moved.error().kind == CoreError::Kind::WrongMasterPassword) {
            dialogs::show_error_label(error.get(), "Falsches Master-Passwort. Bitte erneut versuchen.");
            set_empty(password.get());
        } else {
            dialogs::show_error_label(error.get(), msg_migration_failed(core_error_display(moved.error())));
        }
        return;
    }
    set_empty(password.get());
    set_empty(repeat.get());
    // Settings are written at once, and both inventory and vault listeners are told, since
    // passwords leave the inventory for the vault.
    app::save_settings_now(app_state);
    app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
    app::emit_state_event(app_state, app::StateEvent::VaultChanged);
    dialogs::close_dialog(parts.dialog.get());
    dialogs::show_toast(GTK_WIDGET(parts.host.get()), app_state, msg_passwords_migrated(*moved));
}

}  // namespace

// Enter in the current row moves to the new row, and Enter there moves to the repeat row. Only the
// repeat row's activation submits, so Enter submits from the last row.
void build_change_master_dialog(GtkWindow* parent, const app::StatePtr& state) {
    AdwPasswordEntryRow* current = password_row("master-current", "Aktuelles Passwort");
    AdwPasswordEntryRow* fresh = password_row("master-new", "Neues Passwort");
    AdwPasswordEntryRow* repeat = password_row("master-repeat", "Passwort wiederholen");
    AdwPreferencesPage* page = page_with(
        "Das neue Passwort verschlüsselt den Tresor neu. Das aktuelle Passwort wird zur Bestätigung benötigt.",
        {current, fresh, repeat});
    GtkLabel* error = dialogs::error_label("master-error");
    auto frame = dialogs::dialog_frame("Master-Passwort ändern", "Passwort ändern", GTK_WIDGET(page), 420, error);

    // The shared state is owned by the submit closure; the rows themselves stay weak.
    auto s = std::make_shared<ChangeMasterState>(ChangeMasterState{dialogs::DialogRecord::of(state, parent, frame, error),
                                                                   gobj::weak(current), gobj::weak(fresh),
                                                                   gobj::weak(repeat)});
    dialogs::connect_submit(frame, {ADW_ENTRY_ROW(repeat)}, [s] { on_change_master_clicked(s); });
    gobj::connect(current, "entry-activated",
                  [fresh = gobj::weak(fresh)](AdwEntryRow*) { focus_row(fresh); });  // focus_new_master_password
    gobj::connect(fresh, "entry-activated",
                  [repeat = gobj::weak(repeat)](AdwEntryRow*) { focus_row(repeat); });  // focus_repeat_master_password
    // Empties the rows only while all three exist, so a half-destroyed
    // dialog is left alone.
    gobj::connect(frame.dialog, "closed",
                  [c = gobj::weak(current), f = gobj::weak(fresh), r = gobj::weak(repeat)](TravenaDialog*) {
                      auto cr = c.lock();
                      auto fr = f.lock();
                      auto rr = r.lock();
                      if (!cr || !fr || !rr) return;
                      set_empty(cr.get());
                      set_empty(fr.get());
                      set_empty(rr.get());
                  });
    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(parent));
    // Focus is requested after presenting, through focus_later, rather than directly.
    dialogs::focus_later(GTK_WIDGET(current));
}

// Whether a vault exists is read once here; the dialog stays in its mode even if that changes
// while it is open.
void build_migrate_dialog(GtkWindow* parent, const app::StatePtr& state) {
    bool creating = false;
    {
        auto store = state->store.borrow();
        creating = !vault::file_exists(store->vault);
    }
    AdwPasswordEntryRow* password =
        password_row("migrate-password", creating ? "Neues Master-Passwort" : "Master-Passwort");
    AdwPasswordEntryRow* repeat = password_row("migrate-repeat", "Passwort wiederholen");
    // The repeat row is always built but shown only when creating.
    gtk_widget_set_visible(GTK_WIDGET(repeat), creating);
    AdwPreferencesPage* page =
        page_with(creating ? "Lege ein Master-Passwort für den neuen Tresor fest. Die Klartext-Passwörter werden darin "
                             "gespeichert."
                           : "Gib das Master-Passwort ein. Die Klartext-Passwörter werden im Tresor gespeichert.",
                  {password, repeat});
    GtkLabel* error = dialogs::error_label("migrate-error");
    auto frame = dialogs::dialog_frame("Passwörter übernehmen", "Übernehmen", GTK_WIDGET(page), 420, error);

    auto s = std::make_shared<MigrateState>(MigrateState{dialogs::DialogRecord::of(state, parent, frame, error),
                                                         gobj::weak(password), gobj::weak(repeat), creating});
    // Enter in the password row submits. When creating, an empty repeat row then fails the match
    // check.
    dialogs::connect_submit(frame, {ADW_ENTRY_ROW(password)}, [s] { on_migrate_clicked(s); });
    gobj::connect(frame.dialog, "closed", [p = gobj::weak(password), r = gobj::weak(repeat)](TravenaDialog*) {
        dialogs::vault_unlock::clear_password_rows_on_close(p, r);
    });
    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(parent));
    dialogs::focus_later(GTK_WIDGET(password));
}

}  // namespace prefs
