/*
 * Builds the page of saved SSH users and carries out user deletion. build_users_page makes a
 * default-user entry that writes the setting on each change, and a users group whose rows
 * fill_users_group rebuilds from a copy of the store's users; a shared vector remembers those rows
 * so the next rebuild can remove them. A subscription tied to the group's life rebuilds the list
 * on InventoryChanged or VaultChanged. Row buttons open the user dialog or the delete question;
 * delete_user removes the user, sends a locked vault through the unlock dialog and retries, and
 * reports other failures as toasts.
 */
#include "ui/prefs/users.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/question.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/rows.hpp"
#include "ui/prefs/user_dialog.hpp"

#include "base/text.hpp"
#include "core/messages.hpp"
#include "core/store/users.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace prefs::users {

namespace {

// The rows the page put into the users group, removed again on a refresh.
using UsersPageRows = std::shared_ptr<std::vector<gobj::Ref<GtkWidget>>>;

// Null when the widget is not inside a window; every caller then does nothing.
GtkWindow* window_of(GtkWidget* widget) {
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

void on_default_user_changed(GtkEditable* row, const app::StatePtr& state) {
    // Each change writes the trimmed value; an edit that leaves that value the same emits no
    // InventoryChanged.
    std::string trimmed(trim_unicode(gtk_editable_get_text(row)));
    // Event 1 and the delayed save come with the setting; relays and folders
    // that inherit the default show it after event 0.
    if (app::set_setting(*state, &Settings::default_user, std::move(trimmed)))
        app::emit_state_event(*state, app::StateEvent::InventoryChanged);
}

GtkWidget* user_row(const SshUser& user, GtkWidget* group, const app::StatePtr& state) {
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), markup::one_line(user.username).c_str());
    adw_action_row_set_subtitle(row, markup::one_line(user_badges(user)).c_str());
    compat::one_line_texts(row);
    gtk_widget_set_name(GTK_WIDGET(row), ("user-row-" + user.username).c_str());
    adw_action_row_add_prefix(row, gtk_image_new_from_icon_name("avatar-default-symbolic"));

    // The group is held weakly, so the buttons' handlers do not keep it alive; the window is
    // looked up from it at click time.
    gobj::WeakRef<GtkWidget> weak_group(group);
    // The isolated name is used in the tooltips only; the handlers and widget names use the raw
    // username.
    const std::string shown_name = bidi_isolate(user.username);
    GtkButton* edit = icon_button("document-edit-symbolic", "User „" + shown_name + "“ bearbeiten",
                                  [name = user.username, weak_group, state] {
                                      auto g = weak_group.lock();
                                      if (!g) return;
                                      // Passing the raw name opens edit mode while the user still
                                      // exists, new mode otherwise.
                                      if (GtkWindow* window = window_of(g.get())) open_user_dialog(window, state, name);
                                  });
    GtkButton* remove = icon_button("user-trash-symbolic", "User „" + shown_name + "“ löschen",
                                    [name = user.username, weak_group, state] {
                                        auto g = weak_group.lock();
                                        if (!g) return;
                                        if (GtkWindow* window = window_of(g.get()))
                                            confirm_delete_user(window, state, name);
                                    });
    gtk_widget_set_name(GTK_WIDGET(remove), ("user-delete-" + user.username).c_str());
    adw_action_row_add_suffix(row, GTK_WIDGET(edit));
    adw_action_row_add_suffix(row, GTK_WIDGET(remove));
    return GTK_WIDGET(row);
}

GtkWidget* placeholder_row() {
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Keine User angelegt");
    adw_action_row_set_subtitle(row, "Lege einen User an, um ihn Ordnern oder Relais zuzuweisen.");
    gtk_widget_set_name(GTK_WIDGET(row), "users-empty");
    return GTK_WIDGET(row);
}

void fill_users_group(AdwPreferencesGroup* group, const UsersPageRows& rows, const app::StatePtr& state) {
    // The stored references keep the old rows valid until they are removed from the group.
    for (const auto& row : *rows) adw_preferences_group_remove(group, row.get());
    rows->clear();
    std::vector<SshUser> users;
    {
        auto store = state->store.borrow();
        // The users are copied so the rows are built after the borrow has ended.
        users = store->users;
    }
    // Exactly one placeholder row stands in for an empty list, so the group never shows nothing.
    if (users.empty()) rows->push_back(gobj::own<GtkWidget>(placeholder_row()));
    for (const auto& user : users) rows->push_back(gobj::own<GtkWidget>(user_row(user, GTK_WIDGET(group), state)));
    // The rows are added only after all are built, in the order of the store's list.
    for (const auto& row : *rows) adw_preferences_group_add(group, row.get());
}

void refresh_users_page(AdwPreferencesGroup* group, const UsersPageRows& rows, const app::StatePtr& state,
                        app::StateEvent event) {
    // Every other event leaves the rows as they are.
    if (event != app::StateEvent::InventoryChanged && event != app::StateEvent::VaultChanged) return;
    fill_users_group(group, rows, state);
}

void on_user_delete_response(const char* response, GtkWindow* parent, const app::StatePtr& state,
                             const std::string& name) {
    // g_strcmp0 accepts a null response, which counts as any answer other than "delete".
    if (g_strcmp0(response, "delete") == 0) delete_user(parent, state, name);
}

}  // namespace

// A vault reference wins over a legacy password; e.g. a reference and the key "/k/id_ed25519" give
// "Passwort im Tresor · Schlüssel: /k/id_ed25519".
std::string user_badges(const SshUser& user) {
    std::string badges;
    // A legacy plaintext password sits unencrypted in connections.json until
    // it is migrated; it must not look as if it were in the vault.
    if (!user.password_ref.empty()) badges = "Passwort im Tresor";
    else if (user.password) badges = "Passwort unverschlüsselt";
    else badges = "Kein Passwort";
    if (!user.default_key_path.empty()) badges += " · Schlüssel: " + user.default_key_path;
    return badges;
}

AdwPreferencesPage* build_users_page(const app::StatePtr& state) {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());

    auto* defaults = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(defaults, "Standard");
    markup::set_group_description(defaults, "Gilt für Relais und Ordner ohne eigenen Benutzer.");
    auto* default_row = ADW_ENTRY_ROW(adw_entry_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(default_row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(default_row), "Standard-Benutzername");
    gtk_widget_set_name(GTK_WIDGET(default_row), "pref-default-user");
    {
        // The text is set before the changed handler is connected, so filling it in writes no
        // setting.
        std::string current;
        {
            auto store = state->store.borrow();
            current = store->settings.default_user;
        }
        gtk_editable_set_text(GTK_EDITABLE(default_row), current.c_str());
    }
    gobj::connect(default_row, "changed", [state](GtkEditable* row) { on_default_user_changed(row, state); });
    adw_preferences_group_add(defaults, GTK_WIDGET(default_row));
    adw_preferences_page_add(page, defaults);

    auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(group, "Gespeicherte User");
    markup::set_group_description(
        group, "SSH-Benutzer mit Passwort und Schlüssel. Sie lassen sich Ordnern und Relais zuweisen.");
    gtk_widget_set_name(GTK_WIDGET(group), "users-group");
    GtkWidget* add = gtk_button_new_with_label("User hinzufügen");
    gtk_widget_set_valign(add, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(add, "suggested-action");
    gtk_widget_set_name(add, "user-add");
    gobj::connect(add, "clicked", [state](GtkButton* button) {
        if (GtkWindow* window = window_of(GTK_WIDGET(button))) open_user_dialog(window, state, std::nullopt);
    });
    adw_preferences_group_set_header_suffix(group, add);
    adw_preferences_page_add(page, group);

    // The same vector is shared by the first fill and the subscription's refreshes.
    auto rows = std::make_shared<std::vector<gobj::Ref<GtkWidget>>>();
    fill_users_group(group, rows, state);
    // Held weakly: the state outlives the page, and its listener list must
    // not keep the page's state alive in turn.
    std::weak_ptr<app::AppState> weak_state = state;
    app::subscribe_while_alive(state, GTK_WIDGET(group), [rows, weak_state](GtkWidget* g, app::StateEvent event) {
        // Once the state is gone, events no longer rebuild anything.
        if (auto s = weak_state.lock()) refresh_users_page(ADW_PREFERENCES_GROUP(g), rows, s, event);
    });
    return page;
}

void confirm_delete_user(GtkWindow* parent, const app::StatePtr& state, std::string name) {
    std::size_t usage = 0;
    {
        auto store = state->store.borrow();
        // The count is taken under a short borrow before the question opens and decides its body
        // text.
        usage = store::user_usage_count(*store, name);
    }
    const std::string body =
        usage > 0 ? msg_still_in_use(name, usage) + " Der Name bleibt dort stehen, nur das gespeicherte Passwort entfällt."
                  : std::string("Das gespeicherte Passwort wird aus dem Tresor entfernt.");
    const std::string heading = "User „" + bidi_isolate(name) + "“ löschen?";
    dialogs::ask_delete(GTK_WIDGET(parent), "user-delete-dialog", heading, body,
                        dialogs::for_window(parent, [state, name = std::move(name)](GtkWindow* window,
                                                                                    const char* response) {
                            on_user_delete_response(response, window, state, name);
                        }));
}

void delete_user(GtkWindow* parent, const app::StatePtr& state, const std::string& name) {
    CoreResult<> deleted;
    bool users_changed = false;
    {
        auto store = state->store.borrow_mut();
        // Comparing the list size before and after tells a partial failure, where the user is
        // already gone from the list, from a failure that changed nothing.
        const std::size_t before = store->users.size();
        deleted = store::delete_user(*store, name);
        users_changed = store->users.size() != before;
    }
    if (deleted) {
        app::emit_state_event(*state, app::StateEvent::InventoryChanged);
        return;
    }
    // A locked vault sends the user through the unlock dialog, whose callback runs delete_user
    // again; a vault locked again by then asks again.
    if (deleted.error().kind == CoreError::Kind::VaultLocked) {
        dialogs::vault_unlock::ensure_vault_unlocked(
            GTK_WIDGET(parent), state, VaultUnlockReason::Unlock,
            dialogs::for_window(parent, [state, name](GtkWindow* window) { delete_user(window, state, name); }));
        return;
    }
    // Removed from connections.json but its vault entry is left: the page
    // must not show the user any more.
    if (users_changed) app::emit_state_event(*state, app::StateEvent::InventoryChanged);
    dialogs::show_toast(GTK_WIDGET(parent), *state, core_error_display(deleted.error()));
}

}  // namespace prefs::users
