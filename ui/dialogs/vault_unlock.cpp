#include "ui/dialogs/vault_unlock.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/compat/rows.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"

#include "base/secret.hpp"
#include "core/error.hpp"
#include "core/model/settings.hpp"
#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

#include <adwaita.h>

#include <memory>
#include <string_view>
#include <utility>

namespace dialogs::vault_unlock {

namespace {

using PasswordRow = gobj::WeakRef<AdwPasswordEntryRow>;

// One per gate, held by its handlers; the caller's operation goes with it,
// so a dismissed gate drops it unrun.
struct GateState {
    DialogRecord base;
    PasswordRow password;
    PasswordRow repeat;
    bool creating = false;
    ui::Cell<std::function<void()>> pending;
};

constexpr std::string_view NO_VAULT_TEXT =
    "Es gibt noch keinen Tresor. Lege ein Master-Passwort fest; es schützt alle gespeicherten Passwörter "
    "und lässt sich nicht wiederherstellen.";

std::string_view reason_text(VaultUnlockReason reason) {
    switch (reason) {
    case VaultUnlockReason::StorePasswords:
        return "Der Tresor ist gesperrt. Gib das Master-Passwort ein, um Passwörter zu speichern.";
    case VaultUnlockReason::OpenRelay:
        return "Für diese Verbindung ist ein Passwort im Tresor gespeichert. Gib das Master-Passwort ein, um sie "
               "zu öffnen.";
    case VaultUnlockReason::FolderCredentials:
        return "Der Ordner hat Zugangsdaten im Tresor. Gib das Master-Passwort ein, um ihn zu ändern.";
    case VaultUnlockReason::MoveRelay:
        return "Das Relais hat ein Passwort im Tresor. Gib das Master-Passwort ein, um es zu verschieben.";
    case VaultUnlockReason::Unlock:
        return "Gib dein Master-Passwort ein, um den Tresor zu entsperren.";
    }
    return "Gib dein Master-Passwort ein, um den Tresor zu entsperren.";
}

// The row's text goes straight into the wiping type; no plain string copy
// of the master password is ever made here.
SecretString row_text(AdwPasswordEntryRow* row) {
    return SecretString(std::string_view(gtk_editable_get_text(GTK_EDITABLE(row))));
}

void set_row_text(AdwPasswordEntryRow* row, const char* text) { gtk_editable_set_text(GTK_EDITABLE(row), text); }

// Takes the record by value: closing may destroy the dialog and the
// handlers that own it before the operation runs.
void on_gate_submit(std::shared_ptr<GateState> s) {
    auto open = s->base.open(s->password, s->repeat);
    if (!open) return;
    const auto& [parts, password_row, repeat_row] = *open;
    const auto& error = parts.error;
    clear_error_label(error.get());

    SecretString password = row_text(password_row.get());
    if (password.empty()) {
        show_error_label(error.get(), "Das Master-Passwort darf nicht leer sein.");
        gtk_widget_grab_focus(GTK_WIDGET(password_row.get()));
        return;
    }

    app::AppState& state = *s->base.app;
    CoreResult<> result;
    if (s->creating) {
        bool same = false;
        {
            SecretString repeated = row_text(repeat_row.get());
            same = constant_time_str_eq(password.view(), repeated.view());
        }
        if (!same) {
            show_error_label(error.get(), "Die Passwörter stimmen nicht überein.");
            gtk_widget_grab_focus(GTK_WIDGET(repeat_row.get()));
            return;
        }
        auto store = state.store.borrow_mut();
        // The start password is required before the vault exists, so a crash
        // between the two never leaves a vault that the start does not ask
        // for. A failed write is not fatal: the setting holds in memory.
        store->settings.require_startup_password = true;
        (void)store::save_settings(*store);
        result = vault::create(store->vault, password);
    } else {
        auto store = state.store.borrow_mut();
        result = vault::unlock(store->vault, password);
    }

    if (!result) {
        const std::string message = result.error().kind == CoreError::Kind::WrongMasterPassword
                                        ? std::string("Falsches Master-Passwort. Bitte erneut versuchen.")
                                        : core_error_display(result.error());
        show_error_label(error.get(), message);
        set_row_text(password_row.get(), "");
        gtk_widget_grab_focus(GTK_WIDGET(password_row.get()));
        return;
    }

    set_row_text(password_row.get(), "");
    set_row_text(repeat_row.get(), "");
    touch_activity(state);
    state.locked = false;
    app::emit_state_event(state, app::StateEvent::AppLockChanged);
    app::emit_state_event(state, app::StateEvent::VaultChanged);
    close_dialog(parts.dialog.get());
    if (auto operation = s->pending.take()) operation();
}

void on_password_activated(const std::shared_ptr<GateState>& s) {
    auto repeat = s->repeat.lock();
    if (!repeat) return;
    // In create mode Enter in the first row only moves on, so a half-typed
    // new master password is never submitted unrepeated.
    if (gtk_widget_get_visible(GTK_WIDGET(repeat.get()))) {
        gtk_widget_grab_focus(GTK_WIDGET(repeat.get()));
        return;
    }
    on_gate_submit(s);
}

}  // namespace

void ensure_vault_unlocked(GtkWidget* parent, const app::StatePtr& state, VaultUnlockReason reason,
                           std::function<void()> operation) {
    if (app::vault_is_open(*state)) {
        if (operation) operation();
        return;
    }
    bool creating = false;
    {
        auto store = state->store.borrow();
        creating = !vault::file_exists(store->vault);
    }

    GtkWidget* page = adw_preferences_page_new();
    GtkWidget* group = adw_preferences_group_new();
    // Group descriptions are markup in libadwaita 1.2: escaped, a text can
    // never break the label.
    gobj::CharPtr description(
        g_markup_escape_text(std::string(creating ? NO_VAULT_TEXT : reason_text(reason)).c_str(), -1));
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group), description.get());

    auto* password = compat::password_row_new();
    gtk_widget_set_name(GTK_WIDGET(password), "unlock-password");
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(password),
                                  creating ? "Neues Master-Passwort" : "Master-Passwort");
    auto* repeat = compat::password_row_new();
    gtk_widget_set_name(GTK_WIDGET(repeat), "unlock-repeat");
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(repeat), "Passwort wiederholen");
    gtk_widget_set_visible(GTK_WIDGET(repeat), creating);

    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(password));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(repeat));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
    GtkLabel* error = error_label("unlock-error");

    auto frame = dialog_frame(creating ? "Tresor anlegen" : "Tresor entsperren", creating ? "Anlegen" : "Entsperren",
                              page, 400, error);
    gtk_widget_set_name(GTK_WIDGET(frame.dialog), "vault-unlock-dialog");

    gobj::connect(frame.dialog, "closed", [p = gobj::weak(password), r = gobj::weak(repeat)](GtkWindow*) {
        clear_password_rows_on_close(p, r);
    });
    compat::dialog_present(GTK_WINDOW(frame.dialog), parent);
    // The gate's steps use no window under it, and it may stand on none (a
    // deletion asked from a row whose page has gone since): then its own
    // window is the one they need alive.
    GtkWindow* host = compat::dialog_host(GTK_WINDOW(frame.dialog));
    auto s = std::make_shared<GateState>();
    s->base = DialogRecord::of(state, host ? host : GTK_WINDOW(frame.dialog), frame, error);
    s->password.set(password);
    s->repeat.set(repeat);
    s->creating = creating;
    s->pending.set(std::move(operation));
    // The handlers hold the record, and with it the pending operation; they
    // go with their widgets, so a dismissed dialog drops the operation unrun.
    connect_submit(frame, {ADW_ENTRY_ROW(repeat)}, [s] { on_gate_submit(s); });
    gobj::connect(password, "entry-activated", [s](AdwEntryRow*) { on_password_activated(s); });
    focus_later(GTK_WIDGET(password));
}

void clear_password_rows_on_close(const gobj::WeakRef<AdwPasswordEntryRow>& password_row,
                                  const gobj::WeakRef<AdwPasswordEntryRow>& repeat_row) {
    auto password = password_row.lock();
    auto repeat = repeat_row.lock();
    if (!password || !repeat) return;
    set_row_text(password.get(), "");
    set_row_text(repeat.get(), "");
}

}  // namespace dialogs::vault_unlock
