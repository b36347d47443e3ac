// The folder credentials dialog: the inherited-user item, saving the user and
// the password (through the vault gate when it is locked), its error strip,
// and what a relay below the folder then connects with.

#include "dialog_support.hpp"
#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/folder_credentials.hpp"

#include "base/text.hpp"
#include "core/ssh.hpp"
#include "core/store/credentials.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using shell_test::find_by_name;
using shell_test::run_until;

namespace {

using dialog_test::combo_items;

struct FolderCredentials : dialog_test::EditingDialogTest {
    std::shared_ptr<std::vector<std::string>> messages = std::make_shared<std::vector<std::string>>();

    void SetUp() override {
        app::subscribe_messages(*state, [m = messages](const std::string& text) {
            m->push_back(text);
            return true;
        });
        auto s = state->store.borrow_mut();
        s->folders = {"Server", "Web", "Web/Intern", "Web/Intern/DB"};
        s->users.push_back(SshUser{"root", std::nullopt, {}, {}});
    }

    void configure(const std::string& folder, const std::string& user, const std::string& reference = {}) {
        auto s = state->store.borrow_mut();
        s->folder_configs[folder] = FolderConfig{folder, user, std::nullopt, reference};
    }
    std::optional<FolderConfig> config_of(const std::string& folder) {
        auto s = state->store.borrow();
        auto it = s->folder_configs.find(folder);
        return it == s->folder_configs.end() ? std::nullopt : std::optional<FolderConfig>(it->second);
    }

    GtkWidget* open(const std::string& folder) {
        return show([&] { dialogs::folder::open_folder_credentials_dialog(host.window, state, folder); });
    }
    std::string error() { return error_of("folder-cred-error"); }
    void select_user(const std::string& item) { select_item("folder-user", item); }
};

}  // namespace

// Catches an inherited-user item that names the wrong source: the default
// user for a top-level folder, else the nearest configured folder above
// (ahead of the default user), and "Kein Benutzer (erben)" for none.
TEST_F(FolderCredentials, InheritedUserItem) {
    struct Case {
        const char* what;
        const char* folder;
        const char* default_user;
        const char* web_user;     // configuration of "Web"; empty: none
        const char* intern_user;  // configuration of "Web/Intern"
        std::string first_item;
    };
    auto inherit = [](const char* user) { return "Vom übergeordneten Ordner erben (" + bidi_isolate(user) + ")"; };
    const Case cases[] = {
        {"top level, default", "Web", "admin", "", "", inherit("admin")},
        {"top level, own config ignored", "Web", "", "deploy", "", "Kein Benutzer (erben)"},
        {"sub-folder, parent config wins", "Web/Intern", "admin", "deploy", "", inherit("deploy")},
        {"sub-folder, falls back to default", "Web/Intern", "admin", "", "", inherit("admin")},
        {"third level, nearest above", "Web/Intern/DB", "admin", "deploy", "ops", inherit("ops")},
        {"third level, grandparent", "Web/Intern/DB", "", "deploy", "", inherit("deploy")},
        {"nothing anywhere", "Web/Intern/DB", "", "", "", "Kein Benutzer (erben)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto s = state->store.borrow_mut();
            s->settings.default_user = c.default_user;
            s->folder_configs.clear();
        }
        if (*c.web_user) configure("Web", c.web_user);
        if (*c.intern_user) configure("Web/Intern", c.intern_user);
        EXPECT_EQ(dialogs::folder::inherited_user_label(*state->store.borrow(), c.folder), c.first_item);
    }
    ASSERT_NE(open("Web/Intern/DB"), nullptr);
    EXPECT_EQ(combo_items(w("folder-user")),
              (std::vector<std::string>{"Kein Benutzer (erben)", "root", "Manuell eingeben …"}));
}

// Catches a wrong title (the whole path, or a name read as markup), a wrong
// preselection of the configured user, or wrong rows.
TEST_F(FolderCredentials, OpensWithTheFolderValues) {
    {
        auto s = state->store.borrow_mut();
        s->folders.push_back("Web/R&D <2>");
    }
    configure("Web/R&D <2>", "root");
    GtkWidget* d = open("Web/R&D <2>");
    ASSERT_NE(d, nullptr);
    const std::string title = "Zugangsdaten für „" + bidi_isolate("R&D <2>") + "“";
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(d)), title);
    EXPECT_NE(shell_test::find_label(d, title), nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("dlg-ok"))), "Speichern");
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(w("folder-user"))), 1u);
    EXPECT_FALSE(gtk_widget_get_visible(w("folder-user-manual")));
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w("folder-password"))), "Passwort (optional)");
    close_now();

    configure("Web", "jenkins");
    ASSERT_NE(open("Web"), nullptr);
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(w("folder-user"))), 2u);
    EXPECT_TRUE(gtk_widget_get_visible(w("folder-user-manual")));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(w("folder-user-manual"))), "jenkins");
}

// Catches a user choice saved wrongly, a refusal that closes the dialog or
// is not shown, a toast after saving, or a missing inventory event.
TEST_F(FolderCredentials, SaveTable) {
    struct Case {
        const char* what;
        const char* folder;
        std::string item;    // picker item to choose
        const char* manual;  // manual text, when the item is the manual one
        std::string error;   // empty: saved and closed
        const char* saved_user;
    } const cases[] = {
        {"saved user", "Web", "root", nullptr, "", "root"},
        {"manual user trimmed", "Web", "Manuell eingeben …", "  deploy ", "", "deploy"},
        {"inherit clears the user", "Web", "Vom übergeordneten Ordner erben (" + bidi_isolate("admin") + ")", nullptr,
         "", ""},
        {"manual blanks inherit", "Web", "Manuell eingeben …", "   ", "", ""},
        {"bad user", "Web", "Manuell eingeben …", "-oProxyCommand=x",
         "Ungültiger Benutzername: " + bidi_isolate("-oProxyCommand=x"), nullptr},
        {"folder gone", "Alt", "root", nullptr, "Ordner „" + bidi_isolate("Alt") + "“ nicht gefunden.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto s = state->store.borrow_mut();
            s->settings.default_user = "admin";
            s->folder_configs.clear();
            s->folders = {"Server", "Web", "Alt"};
        }
        configure(c.folder, "old");
        ASSERT_NE(open(c.folder), nullptr);
        if (std::string(c.what) == "folder gone") {
            auto s = state->store.borrow_mut();
            s->folders = {"Server", "Web"};
            s->folder_configs.erase("Alt");
        }
        select_user(c.item);
        if (c.manual) set_text("folder-user-manual", c.manual);
        messages->clear();
        *inventory_events = 0;
        ok();
        if (!c.error.empty()) {
            EXPECT_EQ(error(), c.error);
            EXPECT_FALSE(*closed);
            close_now();
            continue;
        }
        ASSERT_TRUE(wait_closed());
        auto config = config_of(c.folder);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->user, c.saved_user);
        EXPECT_TRUE(messages->empty());
        EXPECT_EQ(*inventory_events, 1);
    }
}

// Catches Enter in the manual user row saving, or Enter in the password
// row not saving.
TEST_F(FolderCredentials, EnterSavesOnlyFromThePasswordRow) {
    vault_test::create_open_vault(*state, "master");
    ASSERT_NE(open("Web"), nullptr);
    select_user("Manuell eingeben …");
    set_text("folder-user-manual", "deploy");
    g_signal_emit_by_name(w("folder-user-manual"), "entry-activated");
    run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(*closed);
    EXPECT_FALSE(config_of("Web"));
    g_signal_emit_by_name(w("folder-password"), "entry-activated");
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(config_of("Web")->user, "deploy");
}

// Catches an untouched password that needs the vault, a typed one saved
// without going through the gate, the gate asking twice, the save running
// more than once after the unlock, or the entry not emptied on success.
TEST_F(FolderCredentials, PasswordThroughTheGate) {
    vault_test::create_open_vault(*state, "master");
    std::string reference;
    {
        auto s = state->store.borrow_mut();
        auto r = vault::set_folder_credentials(s->vault, "Web", "root", SecretString(std::string_view("alt")), "");
        ASSERT_TRUE(r);
        reference = *r;
    }
    configure("Web", "root", reference);
    vault_test::lock_quietly(*state);

    // Untouched: the user choice saves while the vault stays locked.
    ASSERT_NE(open("Web"), nullptr);
    select_user("Manuell eingeben …");
    set_text("folder-user-manual", "deploy");
    ok();
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(config_of("Web")->user, "deploy");
    EXPECT_EQ(config_of("Web")->password_ref, reference);
    EXPECT_FALSE(vault_test::is_open(*state));

    // Typed while locked: the gate, then the one repeated save.
    ASSERT_NE(open("Web"), nullptr);
    GtkWidget* entry = w("folder-password");
    auto entry_ref = gobj::Ref<GtkWidget>::share(entry);
    gtk_editable_set_text(GTK_EDITABLE(entry), "neu");
    *inventory_events = 0;
    ok();
    EXPECT_EQ(error(), "Der Tresor ist gesperrt. Entsperre ihn, um Passwörter zu speichern.");
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, "master");
    ASSERT_TRUE(wait_closed());
    // The gate finishes closing and no second one follows.
    EXPECT_TRUE(run_until([&] { return compat::visible_dialog(host.window) == nullptr; }));
    EXPECT_EQ(*inventory_events, 1);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry_ref.get())), "");
    auto s = state->store.borrow();
    auto stored = vault::get_password(s->vault, s->folder_configs.at("Web").password_ref);
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ((*stored)->view(), "neu");
}

// Catches folder credentials that a relay below the folder does not
// inherit: its resolved ssh command must log in as the folder's user with
// the folder's password.
TEST_F(FolderCredentials, RelayInheritsWhatWasSaved) {
    vault_test::create_open_vault(*state, "master");
    {
        auto s = state->store.borrow_mut();
        s->connections.push_back(shell_test::relay("r1", "DB 1", "Web/Intern", "db1.example.org", 2222));
        s->connections.push_back(shell_test::relay("r2", "DB 2", "Web/Intern", "db2.example.org", 22, "own"));
    }
    ASSERT_NE(open("Web"), nullptr);
    select_user("Manuell eingeben …");
    set_text("folder-user-manual", "deploy");
    set_text("folder-password", "ordnerpw");
    ok();
    ASSERT_TRUE(wait_closed());

    auto s = state->store.borrow();
    auto resolved = store::connection_credentials(*s, "r1");
    ASSERT_TRUE(resolved) << core_error_display(resolved.error());
    EXPECT_EQ(resolved->user, "deploy");
    ASSERT_TRUE(resolved->password);
    EXPECT_EQ(resolved->password->view(), "ordnerpw");
    auto command = ssh::build_ssh_command(*resolved, ssh::TicketView{"/tmp/s", std::string(64, 'a')});
    ASSERT_TRUE(command) << core_error_display(command.error());
    const auto& argv = command->argv;
    auto login = std::find(argv.begin(), argv.end(), "-l");
    ASSERT_NE(login, argv.end());
    EXPECT_EQ(*(login + 1), "deploy");
    EXPECT_TRUE(command->uses_askpass);
    EXPECT_EQ(argv.back(), "db1.example.org");

    // A relay with a user of its own keeps it.
    auto own = store::connection_credentials(*s, "r2");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->user, "own");
}
