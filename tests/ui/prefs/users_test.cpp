// The users page: the default user, one row per saved user with its badges,
// the placeholder, the rebuilds on events, and deleting with its question
// (through the vault gate when the user's password is in the locked vault).

#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/users.hpp"

#include "base/text.hpp"
#include "core/store/users.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using shell_test::find_by_name;
using shell_test::run_until;

namespace {

constexpr const char* VAULT_REF = "0123456789abcdef0123456789abcdef";

struct UsersPage : ::testing::Test {
    std::unique_ptr<shell_test::Config> config = shell_test::fresh_config();
    app::StatePtr state = config->state;
    shell_test::HostWindow host;
    std::shared_ptr<std::vector<int>> events = std::make_shared<std::vector<int>>();
    AdwPreferencesWindow* prefs = nullptr;

    void SetUp() override {
        app::subscribe(*state, [e = events](app::StateEvent event) { e->push_back(static_cast<int>(event)); });
    }
    void TearDown() override {
        if (auto* open = prefs::prefs_window_for(host.window)) gtk_window_destroy(GTK_WINDOW(open));
    }

    void add_users(std::vector<SshUser> users) {
        auto s = state->store.borrow_mut();
        for (auto& u : users) s->users.push_back(std::move(u));
    }
    void open_page() {
        prefs::open_preferences(host.window, state, prefs::PrefsPage::Users);
        prefs = prefs::prefs_window_for(host.window);
        ASSERT_NE(prefs, nullptr);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(prefs)); }));
    }
    GtkWidget* find(const std::string& name) { return find_by_name(GTK_WIDGET(prefs), name.c_str()); }
    // The names of the rows in the users group, in order.
    std::vector<std::string> row_names() {
        std::vector<std::string> out;
        GtkWidget* group = find("users-group");
        shell_test::find_widget(group, [&](GtkWidget* w) {
            if (ADW_IS_ACTION_ROW(w)) out.emplace_back(gtk_widget_get_name(w));
            return false;
        });
        return out;
    }
    bool has_user(const std::string& name) {
        auto s = state->store.borrow();
        return std::any_of(s->users.begin(), s->users.end(), [&](const SshUser& u) { return u.username == name; });
    }
    TravenaAlertDialog* shown_question() {
        GtkWindow* shown = nullptr;
        run_until([&] {
            shown = compat::visible_dialog(GTK_WINDOW(prefs));
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        });
        return shown && TRAVENA_IS_ALERT_DIALOG(shown) ? TRAVENA_ALERT_DIALOG(shown) : nullptr;
    }
    void click_delete(const std::string& user) {
        GtkWidget* button = find("user-delete-" + user);
        ASSERT_NE(button, nullptr) << user;
        g_signal_emit_by_name(button, "clicked");
    }
};

SecretString secret(const char* text) { return SecretString(std::string_view(text)); }

}  // namespace

// Catches badges that call a legacy plaintext password a vault password,
// drop the key, or use another separator; rows out of stored order; and a
// user name with markup characters that is parsed instead of shown.
TEST_F(UsersPage, RowsAndBadges) {
    struct Case {
        SshUser user;
        const char* row_name;
        const char* subtitle;
    };
    const std::vector<Case> cases{
        {{"zed", std::nullopt, VAULT_REF, "/keys/zed"}, "user-row-zed", "Passwort im Tresor · Schlüssel: /keys/zed"},
        {{"bob", std::nullopt, {}, {}}, "user-row-bob", "Kein Passwort"},
        {{"carol", secret("klartext"), {}, {}}, "user-row-carol", "Passwort unverschlüsselt"},
        {{"dan", secret("klartext"), {}, "~/.ssh/id_ed25519"}, "user-row-dan",
         "Passwort unverschlüsselt · Schlüssel: ~/.ssh/id_ed25519"},
        {{"r&d<x>", std::nullopt, VAULT_REF, {}}, "user-row-r&d<x>", "Passwort im Tresor"},
        {{"eve", std::nullopt, {}, "/k/a&b"}, "user-row-eve", "Kein Passwort · Schlüssel: /k/a&b"},
    };
    std::vector<SshUser> users;
    std::vector<std::string> expected_rows;
    for (const auto& c : cases) {
        users.push_back(c.user);
        expected_rows.emplace_back(c.row_name);
    }
    add_users(users);
    open_page();
    EXPECT_EQ(row_names(), expected_rows);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.username);
        EXPECT_EQ(prefs::users::user_badges(c.user), c.subtitle);
        GtkWidget* row = find(c.row_name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), c.user.username);
        EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), c.subtitle);
        EXPECT_FALSE(adw_preferences_row_get_use_markup(ADW_PREFERENCES_ROW(row)));
        GtkWidget* remove = find("user-delete-" + c.user.username);
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(gtk_widget_get_tooltip_text(remove), "User „" + bidi_isolate(c.user.username) + "“ löschen");
        EXPECT_TRUE(shell_test::find_widget(row, [&](GtkWidget* w) {
            const char* tip = gtk_widget_get_tooltip_text(w);
            return GTK_IS_BUTTON(w) && tip && tip == "User „" + bidi_isolate(c.user.username) + "“ bearbeiten";
        }));
    }
    EXPECT_EQ(find("users-empty"), nullptr);
}

// Catches a placeholder that stays after the first user is saved, rows
// that are not rebuilt on an inventory or vault event, and a rebuild on
// events the page has no business with.
TEST_F(UsersPage, PlaceholderAndRebuilds) {
    open_page();
    EXPECT_EQ(row_names(), std::vector<std::string>{"users-empty"});
    GtkWidget* placeholder = find("users-empty");
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(placeholder)), "Keine User angelegt");
    {
        auto s = state->store.borrow_mut();
        ASSERT_TRUE(store::save_user(*s, "root", PasswordChange::keep(), ""));
    }
    app::emit_state_event(*state, app::StateEvent::InventoryChanged);
    EXPECT_EQ(row_names(), std::vector<std::string>{"user-row-root"});

    struct Case {
        app::StateEvent event;
        bool rebuilds;
    };
    for (const auto& c : std::vector<Case>{{app::StateEvent::ThemesChanged, false},
                                          {app::StateEvent::SettingsChanged, false},
                                          {app::StateEvent::AppLockChanged, false},
                                          {app::StateEvent::VaultChanged, true},
                                          {app::StateEvent::InventoryChanged, true}}) {
        SCOPED_TRACE(static_cast<int>(c.event));
        // A marker on the current row, since a rebuilt row may reuse the
        // old one's address.
        g_object_set_data(G_OBJECT(find("user-row-root")), "vorher", GINT_TO_POINTER(1));
        app::emit_state_event(*state, c.event);
        EXPECT_EQ(g_object_get_data(G_OBJECT(find("user-row-root")), "vorher") == nullptr, c.rebuilds);
        EXPECT_EQ(row_names(), std::vector<std::string>{"user-row-root"});
    }
}

// Catches a default user stored untrimmed, stored again (with events and a
// save) for an edit that only adds or removes blanks, or stored without
// events 1 and then 0 and the delayed save. Each edit is one keystroke's
// worth of change, as typing makes them.
TEST_F(UsersPage, DefaultUserTrimmedAndStoredOnChange) {
    open_page();
    GtkWidget* row = find("pref-default-user");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row)), "");
    struct Case {
        const char* append;  // typed at the end
        int erase;           // characters erased at the end first
        const char* shown;
        const char* stored;
        std::vector<int> events;
    };
    const std::vector<Case> cases{
        {" admin ", 0, " admin ", "admin", {1, 0}},
        {" ", 0, " admin  ", "admin", {}},
        {"", 2, " admin", "admin", {}},
        {"x", 0, " adminx", "adminx", {1, 0}},
        {"", 7, "", "", {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.shown + "'");
        events->clear();
        state->pending_save.borrow_mut()->reset();
        auto* editable = GTK_EDITABLE(row);
        const int length = static_cast<int>(g_utf8_strlen(gtk_editable_get_text(editable), -1));
        if (c.erase) gtk_editable_delete_text(editable, length - c.erase, length);
        if (*c.append) {
            int position = length - c.erase;
            gtk_editable_insert_text(editable, c.append, -1, &position);
        }
        EXPECT_STREQ(gtk_editable_get_text(editable), c.shown);
        EXPECT_EQ(state->store.borrow()->settings.default_user, c.stored);
        EXPECT_EQ(*events, c.events);
        EXPECT_EQ(state->pending_save.borrow()->active(), !c.events.empty());
    }
}

// Catches a delete question with the wrong usage count or texts, an Escape
// or "Abbrechen" that deletes, and a confirmed delete that keeps the user
// or its row.
TEST_F(UsersPage, DeleteQuestion) {
    add_users({{"ops", std::nullopt, {}, {}}, {"free", std::nullopt, {}, {}}});
    {
        auto s = state->store.borrow_mut();
        s->connections.push_back(shell_test::relay("a1", "Eins", "Server", "h1", 22, "ops"));
        s->connections.push_back(shell_test::relay("a2", "Zwei", "Server", " h2", 22, " ops "));
        s->folder_configs["Server"] = FolderConfig{"Server", "ops", std::nullopt, {}};
        ASSERT_TRUE(store::save_store(*s));
    }
    open_page();
    struct Case {
        const char* user;
        std::string body;
    };
    const std::vector<Case> cases{
        {"ops", "„" + bidi_isolate("ops") +
                    "“ wird noch von 3 Ordnern/Relais verwendet. Der Name bleibt dort stehen, nur das gespeicherte "
                    "Passwort entfällt."},
        {"free", "Das gespeicherte Passwort wird aus dem Tresor entfernt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // Escape answers with the close response.
        click_delete(c.user);
        TravenaAlertDialog* question = shown_question();
        ASSERT_NE(question, nullptr);
        EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(question)), "user-delete-dialog");
        EXPECT_EQ(std::string(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(question))),
                  "User „" + bidi_isolate(c.user) + "“ löschen?");
        EXPECT_EQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(question)), c.body);
        EXPECT_STREQ(adw_message_dialog_get_close_response(ADW_MESSAGE_DIALOG(question)), "cancel");
        EXPECT_STREQ(adw_message_dialog_get_default_response(ADW_MESSAGE_DIALOG(question)), "cancel");
        gtk_window_close(GTK_WINDOW(question));
        ASSERT_TRUE(run_until([&] { return compat::visible_dialog(GTK_WINDOW(prefs)) == nullptr; }));
        EXPECT_TRUE(has_user(c.user));

        click_delete(c.user);
        question = shown_question();
        ASSERT_NE(question, nullptr);
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(question), "delete");
        ASSERT_TRUE(run_until([&] { return compat::visible_dialog(GTK_WINDOW(prefs)) == nullptr; }));
        EXPECT_FALSE(has_user(c.user));
        EXPECT_EQ(find(std::string("user-row-") + c.user), nullptr);
    }
    EXPECT_EQ(row_names(), std::vector<std::string>{"users-empty"});
}

// Catches deleting a user whose password is in the locked vault without
// the gate, asking the question again after the unlock, deleting after a
// dismissed gate, or leaving the vault entry behind.
TEST_F(UsersPage, DeleteThroughTheGate) {
    vault_test::create_open_vault(*state, "master");
    std::string reference;
    {
        auto s = state->store.borrow_mut();
        ASSERT_TRUE(store::save_user(*s, "root", PasswordChange::set(secret("pw")), ""));
        reference = s->users.front().password_ref;
    }
    vault_test::lock_quietly(*state);
    open_page();

    for (bool unlock : {false, true}) {
        SCOPED_TRACE(unlock ? "entsperrt" : "abgebrochen");
        click_delete("root");
        TravenaAlertDialog* question = shown_question();
        ASSERT_NE(question, nullptr);
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(question), "delete");
        GtkWindow* gate = vault_test::shown_gate(GTK_WINDOW(prefs));
        ASSERT_NE(gate, nullptr);
        if (unlock) vault_test::unlock_through(gate, "master");
        else compat::dialog_force_close(gate);
        ASSERT_TRUE(run_until([&] { return compat::visible_dialog(GTK_WINDOW(prefs)) == nullptr; }));
        EXPECT_EQ(has_user("root"), !unlock);
    }
    auto s = state->store.borrow();
    auto entry = vault::get_password(s->vault, reference);
    EXPECT_FALSE(entry && entry->has_value());
}

// Catches the add and edit buttons opening nothing, or the edit button
// opening the dialog for another user.
TEST_F(UsersPage, AddAndEditOpenTheUserDialog) {
    add_users({{"root", std::nullopt, {}, "/keys/root"}});
    open_page();
    struct Case {
        std::function<GtkWidget*()> button;
        const char* title;
        const char* name;
    };
    const std::vector<Case> cases{
        {[&] { return find("user-add"); }, "Neuer User", ""},
        {[&] {
             return shell_test::find_widget(find("user-row-root"), [](GtkWidget* w) {
                 const char* tip = gtk_widget_get_tooltip_text(w);
                 return GTK_IS_BUTTON(w) && tip && tip == "User „" + bidi_isolate("root") + "“ bearbeiten";
             });
         },
         "User bearbeiten", "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        GtkWidget* button = c.button();
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");
        GtkWindow* shown = nullptr;
        ASSERT_TRUE(run_until([&] {
            shown = compat::visible_dialog(GTK_WINDOW(prefs));
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        }));
        EXPECT_STREQ(gtk_window_get_title(shown), c.title);
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(find_by_name(GTK_WIDGET(shown), "user-name"))), c.name);
        compat::dialog_force_close(shown);
        ASSERT_TRUE(run_until([&] { return compat::visible_dialog(GTK_WINDOW(prefs)) == nullptr; }));
    }
}

// Catches a failed delete that is not reported on the preferences window,
// and a delete that removed the user from connections.json but then failed
// to remove the vault entry without the page dropping the user's row.
TEST_F(UsersPage, DeleteFailures) {
    vault_test::create_open_vault(*state, "master");
    {
        auto s = state->store.borrow_mut();
        ASSERT_TRUE(store::save_user(*s, "root", PasswordChange::set(secret("pw")), ""));
    }
    open_page();
    for (const auto& c : vault_test::blocked_writes(*state)) {
        // Once the inventory is saved the user is gone, whatever the vault
        // step did.
        const bool user_gone = c.inventory_saved;
        SCOPED_TRACE(c.file.filename().string());
        block_writes(c.file);
        events->clear();
        prefs::users::delete_user(GTK_WINDOW(prefs), state, "root");
        EXPECT_EQ(has_user("root"), !user_gone);
        EXPECT_EQ(find("user-row-root") == nullptr, user_gone);
        EXPECT_EQ(*events, user_gone ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_TRUE(run_until([&] {
            return shell_test::find_widget(GTK_WIDGET(prefs), [&](GtkWidget* w) {
                return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).starts_with(c.error_start);
            });
        }));
        unblock_writes(c.file);
        // A fresh window, so the next toast is not queued behind this one.
        gtk_window_destroy(GTK_WINDOW(prefs));
        open_page();
    }
}
