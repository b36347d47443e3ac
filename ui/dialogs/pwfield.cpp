/*
 * Builds and drives a dialog's password row: an entry that shows the stored vault password while
 * the vault is open, an unlock button and a locked title while it is closed, and a hint row for an
 * inherited SSH user. The shared `edited` cell records whether the user has typed since the last
 * reset, and `suppress` keeps the field's own text changes from counting. Vault events, user
 * switches and the initial build all go through refresh. password_for_save turns the entry,
 * `edited`, the reference and the vault state into a keep, set or remove change.
 */
#include "ui/dialogs/pwfield.hpp"

#include "ui/compat/rows.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gtypes.hpp"

#include "core/messages.hpp"
#include "core/vault/vault.hpp"

#include <adwaita.h>

#include <string_view>
#include <utility>

namespace dialogs::pwfield {

namespace {

GtkEditable* editable(const PasswordField& field) { return GTK_EDITABLE(field.entry_row.get()); }

// The entry's text goes straight into the wiping type.
SecretString entry_text(const PasswordField& field) {
    return SecretString(std::string_view(gtk_editable_get_text(editable(field))));
}

// The field's own changes run the same "changed" handler as the user's
// typing; the suppress cell tells them apart.
void set_text_suppressed(PasswordField& field, const char* text) {
    // Order matters: "changed" fires inside set_text, so the flag must be up before the call and
    // down after it, or the field's own text would mark the entry edited.
    field.suppress->set(true);
    gtk_editable_set_text(editable(field), text);
    field.suppress->set(false);
}

// Any change made while not suppressed marks the entry edited. Only the field's own resets (lock,
// user switch, an empty edit found on unlock) set it back to false.
void on_entry_changed(const ui::Cell<bool>& suppress, ui::Cell<bool>& edited) {
    if (!suppress.get()) edited.set(true);
}

void on_reveal_clicked(GtkWidget* gate_parent, const app::StatePtr& state) {
    // The field refreshes itself from its state listener once the vault is
    // open, so the gate has nothing left to run.
    vault_unlock::ensure_vault_unlocked(gate_parent, state, VaultUnlockReason::StorePasswords, [] {});
}

// With an inherited SSH user the row is titled after that user's password; otherwise it keeps its
// built title.
std::string base_title(const PasswordField& field) {
    auto inherited = field.inherited_user.get();
    if (inherited) return msg_password_of_user(*inherited);
    return field.title;
}

}  // namespace

FieldPtr build_password_field(GtkWidget* gate_parent, const app::StatePtr& state, std::string title,
                              std::string widget_name, std::string stored_reference, bool duplicate) {
    auto field = std::make_shared<PasswordField>();
    field->title = std::move(title);
    field->duplicate = duplicate;
    field->edited = std::make_shared<ui::Cell<bool>>(false);
    field->suppress = std::make_shared<ui::Cell<bool>>(false);
    field->stored_reference.set(std::move(stored_reference));

    field->entry_row = gobj::own<AdwPasswordEntryRow>(compat::password_row_new());
    // Row titles are markup by default in libadwaita 1.2; these carry user
    // names as they are.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(field->entry_row.get()), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(field->entry_row.get()), field->title.c_str());
    gtk_widget_set_name(GTK_WIDGET(field->entry_row.get()), widget_name.c_str());

    // Hidden at first; refresh shows it only while a stored reference sits behind a locked vault.
    field->unlock_button = gobj::own<GtkButton>(
        g_object_new(GTK_TYPE_BUTTON, "label", "Entsperren", "valign", GTK_ALIGN_CENTER, "tooltip-text",
                     "Tresor entsperren, um das gespeicherte Passwort anzuzeigen", "visible", FALSE, nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(field->unlock_button.get()), "flat");
    gtk_widget_set_name(GTK_WIDGET(field->unlock_button.get()), (widget_name + "-unlock").c_str());
    adw_entry_row_add_suffix(ADW_ENTRY_ROW(field->entry_row.get()), GTK_WIDGET(field->unlock_button.get()));

    field->hint_row = gobj::own<AdwActionRow>(
        g_object_new(ADW_TYPE_ACTION_ROW, "activatable", FALSE, "selectable", FALSE, "visible", FALSE, "use-markup",
                     FALSE, nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(field->hint_row.get()), "dim-label");
    gtk_widget_add_css_class(GTK_WIDGET(field->hint_row.get()), "caption");
    gtk_widget_set_name(GTK_WIDGET(field->hint_row.get()), (widget_name + "-hint").c_str());

    // The handler captures the two cells, not the field: the field owns the entry row and with it
    // this connection, so holding the field here would keep it alive through its own widget.
    gobj::connect(field->entry_row.get(), "changed",
                  [suppress = field->suppress, edited = field->edited](GtkEditable*) {
                      on_entry_changed(*suppress, *edited);
                  });
    refresh(*field, *state);

    // The listener holds the field weakly: the dialog owns it, and a field
    // whose dialog is gone has nothing left to refresh.
    std::weak_ptr<PasswordField> weak_field = field;
    std::weak_ptr<app::AppState> weak_state = state;
    // Tied to the entry row's lifetime. Only VaultChanged matters, and if either the field or the
    // state is gone the handler does nothing.
    app::subscribe_while_alive(state, GTK_WIDGET(field->entry_row.get()),
                               [weak_field, weak_state](GtkWidget*, app::StateEvent event) {
                                   if (event != app::StateEvent::VaultChanged) return;
                                   auto f = weak_field.lock();
                                   auto s = weak_state.lock();
                                   if (f && s) on_vault_state_changed(*f, *s);
                               });

    gobj::connect(field->unlock_button.get(), "clicked",
                  [parent = gobj::weak(gate_parent), state](GtkButton*) {
                      if (auto p = parent.lock()) on_reveal_clicked(p.get(), state);
                  });
    return field;
}

void clear_entry(PasswordField& field) { set_text_suppressed(field, ""); }

// With the vault open and a reference, an unedited entry is overwritten with the stored password,
// and the plain title shows. Otherwise the text is left alone, and the button and the " (im
// Tresor, gesperrt)" suffix appear only when a reference exists but the vault is locked.
void refresh(PasswordField& field, app::AppState& state) {
    const bool open = app::vault_is_open(state);
    const std::string reference = field.stored_reference.get();
    const std::string title = base_title(field);
    auto* row = ADW_PREFERENCES_ROW(field.entry_row.get());

    if (open && !reference.empty()) {
        if (!field.edited->get()) {
            SecretString shown;
            {
                auto store = state.store.borrow();
                auto found = vault::get_password(store->vault, reference);
                // A failed lookup or no stored password leaves `shown` empty, so the entry is
                // emptied rather than left with older text.
                if (found && *found) shown = std::move(**found);
            }
            set_text_suppressed(field, shown.c_str());
        }
        gtk_widget_set_visible(GTK_WIDGET(field.unlock_button.get()), FALSE);
        adw_preferences_row_set_title(row, title.c_str());
        return;
    }
    const bool locked_away = !open && !reference.empty();
    gtk_widget_set_visible(GTK_WIDGET(field.unlock_button.get()), locked_away);
    const std::string shown_title = locked_away ? title + " (im Tresor, gesperrt)" : title;
    adw_preferences_row_set_title(row, shown_title.c_str());
}

// Locking wipes the entry and forgets any edit, so typed text never outlives a lock. Unlocking
// refreshes to the stored password unless a real edit stands.
void on_vault_state_changed(PasswordField& field, app::AppState& state) {
    if (!app::vault_is_open(state)) {
        set_text_suppressed(field, "");
        field.edited->set(false);
    } else if (field.edited->get() && gtk_editable_get_text(editable(field))[0] == '\0') {
        // An edit that left the field empty while the vault was locked
        // (a character typed and erased) was made without the stored
        // password ever being shown; taken as a wish to remove it, the
        // save that follows the unlock would delete a password the user
        // never saw. It counts as untouched, and the refresh shows it.
        field.edited->set(false);
    }
    refresh(field, state);
}

// A new user points the field at that user's reference and shows the hint; none restores
// `own_reference`. The same name again, or none after none, returns early and keeps the typed
// text. Every real switch empties the entry and clears `edited`, so the stored password that now
// applies is shown.
void set_inherited_user(PasswordField& field, app::AppState& state,
                        std::optional<std::pair<std::string, std::string>> user, std::string own_reference) {
    auto current = field.inherited_user.get();
    if (!user) {
        if (!current) return;
        field.stored_reference.set(std::move(own_reference));
        field.inherited_user.set(std::nullopt);
        gtk_widget_set_visible(GTK_WIDGET(field.hint_row.get()), FALSE);
    } else {
        if (current && *current == user->first) return;
        const std::string hint = msg_applies_to_user_relays(user->first);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(field.hint_row.get()), hint.c_str());
        field.stored_reference.set(std::move(user->second));
        field.inherited_user.set(std::move(user->first));
        gtk_widget_set_visible(GTK_WIDGET(field.hint_row.get()), TRUE);
    }
    set_text_suppressed(field, "");
    field.edited->set(false);
    refresh(field, state);
}

// Gives the text only for an inherited user after a real edit, and only when it is non-empty; an
// emptied entry reports nothing.
std::optional<std::pair<std::string, SecretString>> revealed_password(PasswordField& field) {
    auto inherited = field.inherited_user.get();
    if (!inherited || !field.edited->get()) return std::nullopt;
    SecretString text = entry_text(field);
    if (text.empty()) return std::nullopt;
    return std::make_pair(std::move(*inherited), std::move(text));
}

// Enter reaches the save through the cell. On close, the entry is wiped first, and the action is
// then taken out and dropped when the handler ends.
void connect_save(const DialogFrame& frame, const FieldPtr& field, const SaveActionCell& cell,
                  std::initializer_list<AdwEntryRow*> rows, std::function<void()> save) {
    cell->set(std::make_shared<std::function<void()>>(std::move(save)));
    connect_submit(frame, rows, [cell] { submit_on_enter(cell); });
    gobj::connect(GTK_WINDOW(frame.dialog), "closed", [field, cell](GtkWindow*) {
        clear_entry(*field);
        SaveAction dropped = cell->take();
    });
}

void ask_for_vault(GtkWidget* gate_parent, const app::StatePtr& state, const SaveActionCell& cell, GtkLabel* error) {
    show_error_label(error, core_error_display(CoreError::VaultLocked()));
    SaveAction action = cell->get();
    std::function<void()> again;
    // An empty cell leaves `again` empty, so the gate only unlocks; otherwise the copied pointer
    // reruns the save once the vault is open.
    if (action) again = [action] { (*action)(); };
    vault_unlock::ensure_vault_unlocked(gate_parent, state, VaultUnlockReason::StorePasswords, std::move(again));
}

// Example: an edited, empty entry with a reference and an open vault gives remove; with a locked
// vault it gives VaultLocked; without a reference it gives keep. An unedited field keeps unless it
// is a duplicate.
CoreResult<PasswordChange> password_for_save(PasswordField& field, app::AppState& state) {
    const bool open = app::vault_is_open(state);
    const bool edited = field.edited->get();
    const bool has_reference = !field.stored_reference.get().empty();
    SecretString text = entry_text(field);

    // With an inherited user the typed text is that user's password, read
    // by the dialog through revealed_password; the record's own stays.
    if (field.inherited_user.get()) {
        // Typed text here is stored for the inherited user and needs the vault open; the record's
        // own password stays either way.
        if (edited && !text.empty() && !open) return std::unexpected(CoreError::VaultLocked());
        return PasswordChange::keep();
    }
    if (edited) {
        if (!text.empty()) {
            if (!open) return std::unexpected(CoreError::VaultLocked());
            return PasswordChange::set(std::move(text));
        }
        if (!has_reference) return PasswordChange::keep();
        if (!open) return std::unexpected(CoreError::VaultLocked());
        return PasswordChange::remove();
    }
    if (!field.duplicate) return PasswordChange::keep();
    // A duplicate needs its own copy of the source's password.
    if (!text.empty()) {
        if (!open) return std::unexpected(CoreError::VaultLocked());
        return PasswordChange::set(std::move(text));
    }
    // A duplicate with a source reference but an empty entry (nothing was shown while locked)
    // cannot copy the password, so it asks for the vault. Without a reference there is nothing to
    // copy.
    if (has_reference && !open) return std::unexpected(CoreError::VaultLocked());
    return PasswordChange::keep();
}

}  // namespace dialogs::pwfield
