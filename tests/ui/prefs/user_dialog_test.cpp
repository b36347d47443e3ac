// The SSH user dialog: its two modes, the name rules with the refusal of a
// taken name, the key path, and the password kept, set or removed with the
// vault open and locked (through the gate, which asks once).

#include "dialog_support.hpp"
#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/prefs/user_dialog.hpp"

#include "base/text.hpp"
#include "core/store/users.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using shell_test::find_by_name;
using shell_test::run_until;

namespace {

constexpr const char* LOCKED = "Der Tresor ist gesperrt. Entsperre ihn, um Passwörter zu speichern.";

struct UserDialog : dialog_test::EditingDialogTest {
    void SetUp() override {
        auto s = state->store.borrow_mut();
        s->users.push_back(SshUser{"alice", std::nullopt, {}, "/keys/alice"});
    }

    std::optional<SshUser> user(const std::string& name) {
        auto s = state->store.borrow();
        auto it = std::find_if(s->users.begin(), s->users.end(), [&](const SshUser& u) { return u.username == name; });
        return it == s->users.end() ? std::nullopt : std::optional<SshUser>(*it);
    }
    std::string stored_password(const std::string& name) {
        auto u = user(name);
        if (!u || u->password_ref.empty()) return "(keins)";
        auto s = state->store.borrow();
        auto found = vault::get_password(s->vault, u->password_ref);
        return found && found->has_value() ? std::string((*found)->view()) : "(fehlt)";
    }
    // Stores a vault password for a user while the vault is open.
    void give_password(const std::string& name, const char* password) {
        auto s = state->store.borrow_mut();
        std::string key = std::find_if(s->users.begin(), s->users.end(), [&](const SshUser& u) {
                              return u.username == name;
                          })->default_key_path;
        ASSERT_TRUE(store::save_user(*s, name, PasswordChange::set(SecretString(std::string_view(password))), key));
    }

    GtkWidget* open(std::optional<std::string> name) {
        return show([&] { prefs::users::open_user_dialog(host.window, state, std::move(name)); });
    }
    std::string error() { return error_of("user-error"); }
    bool focus_in(const char* name) {
        auto d = dialog.lock();
        GtkWidget* focus = d ? gtk_window_get_focus(d.get()) : nullptr;
        GtkWidget* row = w(name);
        return focus && (focus == row || gtk_widget_is_ancestor(focus, row));
    }
};

}  // namespace

// Catches a new-user dialog that saves an empty, blank or invalid name,
// silently overwrites an existing user's key and password under a taken
// name, or leaves the focus away from the name field after a refusal; and
// a valid name that is not trimmed or not saved.
TEST_F(UserDialog, NewUserNameRules) {
    struct Case {
        const char* typed;
        std::string error;  // empty: saved and closed
    };
    const std::vector<Case> cases{
        {"", "Der Benutzername darf nicht leer sein."},
        {"   ", "Der Benutzername darf nicht leer sein."},
        {"-oProxyCommand=x", "Ungültiger Benutzername: " + bidi_isolate("-oProxyCommand=x")},
        {"alice", "Ein User „" + bidi_isolate("alice") + "“ existiert bereits."},
        {" alice ", "Ein User „" + bidi_isolate("alice") + "“ existiert bereits."},
        {" bob ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.typed + "'");
        ASSERT_NE(open(std::nullopt), nullptr);
        EXPECT_STREQ(gtk_window_get_title(dialog.lock().get()), "Neuer User");
        set_text("user-name", c.typed);
        set_text("user-key", "/keys/neu");
        *inventory_events = 0;
        ok();
        if (c.error.empty()) {
            ASSERT_TRUE(wait_closed());
            EXPECT_EQ(*inventory_events, 1);
        } else {
            EXPECT_EQ(error(), c.error);
            EXPECT_TRUE(focus_in("user-name"));
            EXPECT_EQ(*inventory_events, 0);
            close_now();
        }
    }
    EXPECT_EQ(user("alice")->default_key_path, "/keys/alice");
    ASSERT_TRUE(user("bob"));
    EXPECT_EQ(user("bob")->default_key_path, "/keys/neu");
    auto s = state->store.borrow();
    EXPECT_EQ(s->users.size(), 2u);
}

// Catches an edit dialog whose name can be changed or is missing, a key
// path that is not updated or not cleared, and an untouched password that
// is dropped or needs the vault while it is locked.
TEST_F(UserDialog, EditKeepsThePasswordAndUpdatesTheKey) {
    vault_test::create_open_vault(*state, "master");
    give_password("alice", "geheim");
    const std::string reference = user("alice")->password_ref;
    vault_test::lock_quietly(*state);

    for (const char* key : {" /keys/neu ", ""}) {
        ASSERT_NE(open(std::string("alice")), nullptr);
        EXPECT_STREQ(gtk_window_get_title(dialog.lock().get()), "User bearbeiten");
        EXPECT_EQ(text("user-name"), "alice");
        EXPECT_FALSE(gtk_widget_get_sensitive(w("user-name")));
        set_text("user-key", key);
        ok();
        ASSERT_TRUE(wait_closed()) << error();
        EXPECT_EQ(user("alice")->default_key_path, std::string(key).empty() ? "" : "/keys/neu");
        EXPECT_EQ(user("alice")->password_ref, reference);
    }
    EXPECT_FALSE(vault_test::is_open(*state));
}

// Catches a dialog for a user deleted meanwhile that opens in edit mode
// with stale values instead of a new, empty one.
TEST_F(UserDialog, DeletedUserOpensInNewMode) {
    ASSERT_NE(open(std::string("carol")), nullptr);
    EXPECT_STREQ(gtk_window_get_title(dialog.lock().get()), "Neuer User");
    EXPECT_EQ(text("user-name"), "");
    EXPECT_EQ(text("user-key"), "");
    EXPECT_TRUE(gtk_widget_get_sensitive(w("user-name")));
    close_now();
}

// Catches a password change that is lost or misread with the vault open:
// untouched keeps it, a typed one replaces it, an emptied one removes the
// reference and the vault entry.
TEST_F(UserDialog, PasswordKeepSetRemoveWithTheVaultOpen) {
    vault_test::create_open_vault(*state, "master");
    give_password("alice", "alt");
    struct Case {
        const char* name;
        std::optional<const char*> typed;  // none: untouched
        std::string expected;
    };
    const std::vector<Case> cases{
        {"behalten", std::nullopt, "alt"},
        {"setzen", "neu", "neu"},
        {"entfernen", "", "(keins)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = user("alice")->password_ref;
        ASSERT_NE(open(std::string("alice")), nullptr);
        // The open vault shows the stored password.
        EXPECT_NE(text("user-password"), "");
        if (c.typed) set_text("user-password", *c.typed);
        ok();
        ASSERT_TRUE(wait_closed()) << error();
        EXPECT_EQ(stored_password("alice"), c.expected);
        if (c.expected == "(keins)") {
            auto s = state->store.borrow();
            auto gone = vault::get_password(s->vault, before);
            EXPECT_FALSE(gone && gone->has_value()) << "the released vault entry is still there";
        }
    }
}

// Catches a password typed while the vault is locked that is saved without
// the vault, asks more than once, or saves twice after the unlock; and a
// dismissed gate that saves anyway.
TEST_F(UserDialog, PasswordThroughTheGateOnce) {
    vault_test::create_open_vault(*state, "master");
    vault_test::lock_quietly(*state);

    ASSERT_NE(open(std::nullopt), nullptr);
    set_text("user-name", "dave");
    set_text("user-password", "pw1");
    ok();
    EXPECT_EQ(error(), LOCKED);
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    compat::dialog_force_close(gate);
    EXPECT_TRUE(run_until([&] { return compat::visible_dialog(host.window) == dialog.lock().get(); }));
    EXPECT_FALSE(user("dave"));

    *inventory_events = 0;
    ok();
    gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, "master");
    ASSERT_TRUE(wait_closed());
    EXPECT_TRUE(run_until([&] { return compat::visible_dialog(host.window) == nullptr; }));
    EXPECT_EQ(*inventory_events, 1);
    EXPECT_EQ(stored_password("dave"), "pw1");
}

// Catches Enter in one of the three rows not saving like the OK button.
TEST_F(UserDialog, EnterSavesFromEveryRow) {
    int n = 0;
    for (const char* row : {"user-name", "user-password", "user-key"}) {
        SCOPED_TRACE(row);
        ASSERT_NE(open(std::nullopt), nullptr);
        const std::string name = "enter" + std::to_string(++n);
        set_text("user-name", name.c_str());
        g_signal_emit_by_name(w(row), "entry-activated");
        ASSERT_TRUE(wait_closed());
        EXPECT_TRUE(user(name));
    }
}

// Catches a closed dialog that keeps a typed password in its entry or is
// kept alive by its own save handler.
TEST_F(UserDialog, ClosingEmptiesThePasswordAndFreesTheDialog) {
    ASSERT_NE(open(std::nullopt), nullptr);
    auto entry = gobj::Ref<GtkWidget>::share(w("user-password"));
    set_text("user-password", "geheim");
    shell_test::FinalizeWatch watch(dialog.lock().get());
    g_signal_emit_by_name(w("dlg-cancel"), "clicked");
    ASSERT_TRUE(wait_closed());
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry.get())), "");
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_FALSE(user("geheim"));
}

// Catches a key button that opens no chooser, or a dismissed chooser that
// changes the key row.
TEST_F(UserDialog, KeyButtonOpensTheChooser) {
    ASSERT_NE(open(std::string("alice")), nullptr);
    GtkWidget* button = shell_test::find_widget(w("user-key"), [](GtkWidget* b) {
        return GTK_IS_BUTTON(b) && g_strcmp0(gtk_widget_get_tooltip_text(b), "Schlüsseldatei wählen") == 0;
    });
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(run_until([&] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto window = gobj::Ref<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
            if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_mapped(GTK_WIDGET(window.get())) &&
                g_strcmp0(gtk_window_get_title(window.get()), "SSH-Schlüssel wählen") == 0)
                chooser = window.get();
        }
        return chooser != nullptr;
    }));
    gobj::WeakRef<GtkWindow> weak_chooser(chooser);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(run_until([&] {
        auto c = weak_chooser.lock();
        return !c || !gtk_widget_get_mapped(GTK_WIDGET(c.get()));
    }));
    EXPECT_EQ(text("user-key"), "/keys/alice");
    close_now();
}

// Catches a failed save that closes the dialog or hides its error, and a
// save whose inventory was written before the vault step failed without
// the event that lets the pages show what is on disk.
TEST_F(UserDialog, SaveFailuresStayOpen) {
    vault_test::create_open_vault(*state, "master");
    for (const auto& c : vault_test::blocked_writes(*state)) {
        SCOPED_TRACE(c.file.filename().string());
        give_password("alice", "alt");
        const std::string reference = user("alice")->password_ref;
        ASSERT_NE(open(std::string("alice")), nullptr);
        set_text("user-password", "");
        block_writes(c.file);
        *inventory_events = 0;
        ok();
        EXPECT_TRUE(error().starts_with(c.error_start)) << error();
        EXPECT_FALSE(*closed);
        EXPECT_EQ(*inventory_events, c.inventory_saved ? 1 : 0);
        EXPECT_EQ(user("alice")->password_ref, c.inventory_saved ? "" : reference);
        unblock_writes(c.file);
        {
            // The vault file back in place for the next round.
            auto s = state->store.borrow_mut();
            ASSERT_TRUE(store::save_store(*s));
        }
        close_now();
    }
}
