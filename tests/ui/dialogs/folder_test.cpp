// The new-folder and rename dialogs (their texts, the name rules of the
// store as the user meets them, what a success announces) and the delete
// question (its texts, what each answer does, vault entries released).

#include "shell_support.hpp"

#include "core/vault/vault_fixture.hpp"
#include "vault_support.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/dialogs/folder.hpp"

#include "base/text.hpp"
#include "core/folders.hpp"
#include "core/store/users.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using shell_test::run_until;
namespace fs = std::filesystem;

namespace {

// The inventory most cases start from:
//   Server, Server/Web (2 relays), Server/Web/DB (1 relay), Server/Web2, Leer
struct FolderDialogs : ::testing::Test {
    std::unique_ptr<shell_test::Config> config = shell_test::fresh_config();
    shell_test::HostWindow host;
    std::vector<app::StateEvent> events;
    std::vector<std::string> messages;

    void SetUp() override {
        {
            auto store = config->state->store.borrow_mut();
            store->folders = {"Server", "Server/Web", "Server/Web/DB", "Server/Web2", "Leer"};
            store->connections = {shell_test::relay("aaaa0001", "web1", "Server/Web", "10.0.0.1", 22),
                                  shell_test::relay("aaaa0002", "web2", "Server/Web", "10.0.0.2", 22),
                                  shell_test::relay("aaaa0003", "db", "Server/Web/DB", "10.0.0.3", 22)};
            ASSERT_TRUE(store::save_store(*store));
        }
        app::subscribe(*config->state, [this](app::StateEvent e) { events.push_back(e); });
        app::subscribe_messages(*config->state, [this](const std::string& m) {
            messages.push_back(m);
            return true;
        });
    }

    app::AppState& state() { return *config->state; }
    std::vector<std::string> folders() { return state().store.borrow()->folders; }

    // The dialog on the host window once it is on screen.
    GtkWindow* shown() {
        GtkWindow* dialog = nullptr;
        run_until([&] {
            dialog = compat::visible_dialog(host.window);
            return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
        });
        return dialog;
    }

    // Creates a vault (cheap key derivation) holding credentials of `folder`.
    std::string vault_credentials(const std::string& folder) {
        auto store = state().store.borrow_mut();
        if (!vault::is_open(store->vault)) {
            EXPECT_TRUE(vault::create(store->vault, secret("master"), fast_settings()));
        }
        EXPECT_TRUE(store::save_folder_config(*store, folder, "root", PasswordChange::set(secret("geheim"))));
        return store->folder_configs.at(folder).password_ref;
    }
};

struct NameDialog {
    GtkWindow* dialog;
    // A submission may close the dialog before it returns (once it has been
    // shown for the closing delay); the checks that follow still read it.
    gobj::Ref<GtkWindow> held;
    int closed = 0;

    explicit NameDialog(GtkWindow* d) : dialog(d), held(gobj::Ref<GtkWindow>::share(d)) {
        if (dialog) gobj::connect(dialog, "closed", [this](GtkWindow*) { ++closed; });
    }
    GtkWidget* entry() const { return shell_test::find_by_name(GTK_WIDGET(dialog), "folder-name"); }
    GtkLabel* error() const { return GTK_LABEL(shell_test::find_by_name(GTK_WIDGET(dialog), "folder-error")); }
    std::string text() const { return gtk_editable_get_text(GTK_EDITABLE(entry())); }
    std::string error_text() const {
        return gtk_widget_get_visible(GTK_WIDGET(error())) ? gtk_label_get_text(error()) : "";
    }
    bool entry_has_focus() const {
        GtkWidget* focus = gtk_window_get_focus(dialog);
        return focus && (focus == entry() || gtk_widget_is_ancestor(focus, entry()));
    }
    void type(const std::string& text) const { gtk_editable_set_text(GTK_EDITABLE(entry()), text.c_str()); }
    void ok() const { g_signal_emit_by_name(shell_test::find_by_name(GTK_WIDGET(dialog), "dlg-ok"), "clicked"); }
    void enter() const { g_signal_emit_by_name(entry(), "entry-activated"); }
    bool wait_closed() {
        return run_until([this] { return closed > 0; });
    }
};

std::string group_description(GtkWidget* root) {
    GtkWidget* group = shell_test::find_widget(root, [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); });
    const char* d = group ? adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(group)) : nullptr;
    return d ? d : "";
}

GtkWidget* button_labelled(GtkWidget* root, const char* label) {
    return shell_test::find_widget(root, [label](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
    });
}

}  // namespace

// Catches wrong titles, OK texts, a missing parent description or one read
// as markup (the getter answers the text shown),
// or a name row that does not start empty.
TEST_F(FolderDialogs, NewFolderTexts) {
    struct Case {
        std::optional<std::string> parent;
        const char* title;
        std::string description;
    } const cases[] = {{std::nullopt, "Neuer Ordner", ""},
                       {"Server/Web", "Neuer Unterordner", "Wird unter „" + bidi_isolate("Server/Web") + "“ angelegt."},
                       {"R&D <b>", "Neuer Unterordner", "Wird unter „" + bidi_isolate("R&D <b>") + "“ angelegt."}};
    for (const auto& c : cases) {
        dialogs::folder::open_new_folder_dialog(host.window, config->state, c.parent);
        NameDialog d(shown());
        ASSERT_NE(d.dialog, nullptr);
        EXPECT_STREQ(gtk_window_get_title(d.dialog), c.title);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(shell_test::find_by_name(GTK_WIDGET(d.dialog), "dlg-ok"))),
                     "Anlegen");
        EXPECT_EQ(group_description(GTK_WIDGET(d.dialog)), c.description);
        EXPECT_EQ(d.text(), "");
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(d.error())));
        compat::dialog_force_close(d.dialog);
    }
}

// Catches a name rule the dialog gets wrong or words differently, a failure
// that closes the dialog, loses the typed text or the focus, or changes the
// inventory or emits anyway; and a success without its event and toast.
TEST_F(FolderDialogs, NewFolderNameRules) {
    struct Case {
        std::optional<std::string> parent;
        std::string typed;
        std::string error;    // empty: succeeds
        std::string created;  // the new path on success
    } const cases[] = {
        {"Server", "  Backup \t", "", "Server/Backup"},
        {std::nullopt, "Archiv", "", "Archiv"},
        {"Server", "", "Ordnername darf nicht leer sein.", ""},
        {"Server", " \t\u00a0", "Ordnername darf nicht leer sein.", ""},
        {"Server", "a/b", "Ordnername darf kein „/“ enthalten.", ""},
        {"Server/Web/DB", "Tief", "Maximal drei Ordnerebenen möglich.", ""},
        {"Server", "Web", "Ein Ordner „" + bidi_isolate("Server/Web") + "“ existiert bereits.", ""},
        {std::nullopt, " Leer ", "Ein Ordner „" + bidi_isolate("Leer") + "“ existiert bereits.", ""},
        {"Weg", "Neu", "Ordner „" + bidi_isolate("Weg") + "“ nicht gefunden.", ""},
        // The name is checked before the parent is looked for.
        {"Weg", " ", "Ordnername darf nicht leer sein.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        events.clear();
        messages.clear();
        const auto before = folders();
        dialogs::folder::open_new_folder_dialog(host.window, config->state, c.parent);
        NameDialog d(shown());
        ASSERT_NE(d.dialog, nullptr);
        d.type(c.typed);
        d.ok();
        if (c.error.empty()) {
            EXPECT_TRUE(d.wait_closed());
            EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
            EXPECT_EQ(messages, std::vector<std::string>{"Ordner „" + bidi_isolate(c.created) + "“ angelegt"});
            auto after = folders();
            EXPECT_NE(std::find(after.begin(), after.end(), c.created), after.end());
            continue;
        }
        EXPECT_EQ(d.error_text(), c.error);
        EXPECT_EQ(d.text(), c.typed);
        EXPECT_TRUE(d.entry_has_focus());
        EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(d.dialog)));
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(folders(), before);
        compat::dialog_force_close(d.dialog);
    }
}

// Catches Enter not submitting, an old error left showing while the next
// attempt runs, or a dialog that closes more than once after failing first;
// each both before and after the closing delay has passed, since a dialog
// shown that long closes within the submission itself.
TEST_F(FolderDialogs, FailTwiceThenSucceedWithEnter) {
    int round = 0;
    for (const auto shown_for : {std::chrono::milliseconds(0), std::chrono::milliseconds(400)}) {
        SCOPED_TRACE(shown_for.count());
        events.clear();
        messages.clear();
        const std::string name = "Neu" + std::to_string(++round);
        dialogs::folder::open_new_folder_dialog(host.window, config->state, std::string("Server"));
        NameDialog d(shown());
        ASSERT_NE(d.dialog, nullptr);
        shell_test::FinalizeWatch gone(d.dialog);
        d.enter();
        EXPECT_EQ(d.error_text(), "Ordnername darf nicht leer sein.");
        d.type("a/b");
        d.enter();
        EXPECT_EQ(d.error_text(), "Ordnername darf kein „/“ enthalten.");
        shell_test::run_for(shown_for);
        d.type(name);
        d.enter();
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(d.error())));
        EXPECT_STREQ(gtk_label_get_text(d.error()), "");
        EXPECT_TRUE(d.wait_closed());
        shell_test::run_for(std::chrono::milliseconds(1300));
        EXPECT_EQ(d.closed, 1);
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(messages, std::vector<std::string>{"Ordner „" + bidi_isolate("Server/" + name) + "“ angelegt"});
        d.held.reset();
        EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    }
}

// Catches a rename dialog with the wrong title or start text, a store call
// for an unchanged name, wrong error texts, or a rename that does not carry
// relays along or announces the wrong path.
TEST_F(FolderDialogs, RenameRules) {
    struct Case {
        std::string folder;
        std::string typed;
        std::string error;    // empty: closes
        std::string renamed;  // empty: nothing changes
    } const cases[] = {
        {"Server/Web", "Web ", "", ""},
        {"Server/Web2", "Web", "Ein Ordner „" + bidi_isolate("Server/Web") + "“ existiert bereits.", ""},
        {"Server/Web", "", "Ordnername darf nicht leer sein.", ""},
        {"Server/Web", "x/y", "Ordnername darf kein „/“ enthalten.", ""},
        {"Weg", "Neu", "Ordner „" + bidi_isolate("Weg") + "“ nicht gefunden.", ""},
        // The folder is looked for before the name is checked.
        {"Weg", "", "Ordner „" + bidi_isolate("Weg") + "“ nicht gefunden.", ""},
        {"Leer", "Intern", "", "Intern"},
        {"Server/Web", "DB", "", "Server/DB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " -> " + c.typed);
        events.clear();
        messages.clear();
        const auto before = folders();
        const auto written = shell_test::inode_of(config->config_dir() / "connections.json");
        dialogs::folder::open_rename_folder_dialog(host.window, config->state, c.folder);
        NameDialog d(shown());
        ASSERT_NE(d.dialog, nullptr);
        const std::string last = c.folder.substr(c.folder.rfind('/') + 1);
        EXPECT_EQ(gtk_window_get_title(d.dialog), "Ordner „" + bidi_isolate(last) + "“ umbenennen");
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(shell_test::find_by_name(GTK_WIDGET(d.dialog), "dlg-ok"))),
                     "Umbenennen");
        EXPECT_EQ(d.text(), last);
        int start = -1, end = -1;
        EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(d.entry()), &start, &end));
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, static_cast<int>(g_utf8_strlen(last.c_str(), -1)));
        d.type(c.typed);
        d.ok();
        if (!c.error.empty()) {
            EXPECT_EQ(d.error_text(), c.error);
            EXPECT_TRUE(d.entry_has_focus());
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(folders(), before);
            compat::dialog_force_close(d.dialog);
            continue;
        }
        EXPECT_TRUE(d.wait_closed());
        if (c.renamed.empty()) {
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(shell_test::inode_of(config->config_dir() / "connections.json"), written);
            continue;
        }
        EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
        EXPECT_EQ(messages, std::vector<std::string>{"Ordner umbenannt in „" + bidi_isolate(c.renamed) + "“"});
        auto after = folders();
        EXPECT_NE(std::find(after.begin(), after.end(), c.renamed), after.end());
        EXPECT_EQ(std::find(after.begin(), after.end(), c.folder), after.end());
    }
    // Server/Web became Server/DB: its relays and its sub-folder went along.
    auto store = state().store.borrow();
    EXPECT_EQ(store->connections[0].group, "Server/DB");
    EXPECT_EQ(store->connections[2].group, "Server/DB/DB");
}

// Catches a title or start text that reads the folder's name as markup
// (a warning, and the name lost) instead of showing it as typed.
TEST_F(FolderDialogs, RenameShowsTheNameAsTyped) {
    state().store.borrow_mut()->folders.push_back("R&D <b>");
    dialogs::folder::open_rename_folder_dialog(host.window, config->state, "R&D <b>");
    NameDialog d(shown());
    ASSERT_NE(d.dialog, nullptr);
    EXPECT_NE(shell_test::find_label(GTK_WIDGET(d.dialog), "Ordner „" + bidi_isolate("R&D <b>") + "“ umbenennen"),
              nullptr);
    EXPECT_EQ(d.text(), "R&D <b>");
    d.type("R&D <i>");
    d.ok();
    EXPECT_TRUE(d.wait_closed());
    EXPECT_EQ(messages, std::vector<std::string>{"Ordner umbenannt in „" + bidi_isolate("R&D <i>") + "“"});
}

// Catches a rename dialog that opens although its folder's credentials need
// the locked vault (a sub-folder counts, a folder that merely shares the name
// prefix does not), one that opens after the gate was dismissed or not after
// an unlock, and a submit that meets a vault locked meanwhile.
TEST_F(FolderDialogs, RenameWaitsForTheVault) {
    vault_credentials("Server/Web/DB");
    vault_credentials("Server/Web2");
    vault_test::lock_quietly(state());

    dialogs::folder::open_rename_folder_dialog(host.window, config->state, "Server/Web");
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    gtk_widget_activate_action(GTK_WIDGET(gate), "window.close", nullptr);
    shell_test::run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(compat::visible_dialog(host.window), nullptr) << "a dismissed gate went on to the rename";

    dialogs::folder::open_rename_folder_dialog(host.window, config->state, "Server/Web");
    gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, "master");
    NameDialog after_unlock(nullptr);
    run_until([&] {
        GtkWindow* w = compat::visible_dialog(host.window);
        after_unlock.dialog = w && shell_test::find_by_name(GTK_WIDGET(w), "folder-name") ? w : nullptr;
        return after_unlock.dialog && gtk_widget_get_mapped(GTK_WIDGET(w));
    });
    ASSERT_NE(after_unlock.dialog, nullptr) << "no rename dialog after the unlock";
    EXPECT_EQ(after_unlock.text(), "Web");
    compat::dialog_force_close(after_unlock.dialog);

    // Only Server/Web2 has credentials, and they do not lie within Server/Web.
    vault_test::lock_quietly(state());
    state().store.borrow_mut()->folder_configs.erase("Server/Web/DB");
    dialogs::folder::open_rename_folder_dialog(host.window, config->state, "Server/Web");
    NameDialog plain(shown());
    ASSERT_NE(plain.entry(), nullptr);
    compat::dialog_force_close(plain.dialog);

    // Open when the dialog opens, locked when the user submits.
    ASSERT_TRUE(vault::unlock(state().store.borrow_mut()->vault, secret("master")));
    dialogs::folder::open_rename_folder_dialog(host.window, config->state, "Server/Web2");
    NameDialog d(shown());
    ASSERT_NE(d.entry(), nullptr);
    vault_test::lock_quietly(state());
    events.clear();
    d.type("Neu");
    d.ok();
    EXPECT_EQ(d.error_text(), "Der Tresor ist gesperrt. Entsperre ihn, um Passwörter zu speichern.");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(compat::visible_dialog(host.window), d.dialog) << "the submit called the gate";
    compat::dialog_force_close(d.dialog);
}

// Catches a rename whose settings write fails after connections.json was
// saved and that then stays silent: the folder is renamed on disk, so the
// listeners must hear of it although the dialog shows the error.
TEST_F(FolderDialogs, RenameFailingPartWayStillAnnounces) {
    // A directory where settings.json belongs makes its atomic rename fail.
    fs::remove(config->config_dir() / "settings.json");
    fs::create_directory(config->config_dir() / "settings.json");
    dialogs::folder::open_rename_folder_dialog(host.window, config->state, "Server/Web");
    NameDialog d(shown());
    ASSERT_NE(d.dialog, nullptr);
    d.type("Intern");
    d.ok();
    EXPECT_TRUE(d.error_text().starts_with("Speichern fehlgeschlagen: ")) << d.error_text();
    EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
    auto now = folders();
    EXPECT_NE(std::find(now.begin(), now.end(), "Server/Intern"), now.end());
    compat::dialog_force_close(d.dialog);
}

// Catches wrong question texts: counts that leave out sub-folders' relays,
// the wrong target, a wrong sub-folder sentence, or a heading with only the
// last segment.
TEST_F(FolderDialogs, DeleteQuestionTexts) {
    {
        auto store = state().store.borrow_mut();
        store->folders.push_back("Eins");
        store->connections.push_back(shell_test::relay("aaaa0004", "solo", "Eins", "10.0.0.4", 22));
    }
    auto moved = [](int count, const char* target) {
        return std::to_string(count) + " Relais werden nach „" + bidi_isolate(target) + "“ verschoben.";
    };
    struct Case {
        std::string folder;
        std::string body;
    } const cases[] = {
        {"Leer", "Der Ordner enthält keine Relais."},
        {"Server/Web", moved(3, "Server") + " Unterordner werden mit gelöscht."},
        {"Server/Web/DB", moved(1, "Server/Web")},
        {"Eins", moved(1, "Server")},
        {"Server", moved(3, "Leer") + " Unterordner werden mit gelöscht."},
    };
    for (const auto& c : cases) {
        dialogs::folder::confirm_delete_folder(host.window, config->state, c.folder);
        GtkWindow* q = shown();
        ASSERT_NE(q, nullptr);
        EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(q)), "folder-delete-dialog");
        EXPECT_EQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(q)),
                  "Ordner „" + bidi_isolate(c.folder) + "“ löschen?");
        EXPECT_EQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(q)), c.body);
        EXPECT_STREQ(adw_message_dialog_get_default_response(ADW_MESSAGE_DIALOG(q)), "cancel");
        EXPECT_STREQ(adw_message_dialog_get_close_response(ADW_MESSAGE_DIALOG(q)), "cancel");
        EXPECT_EQ(adw_message_dialog_get_response_appearance(ADW_MESSAGE_DIALOG(q), "delete"),
                  ADW_RESPONSE_DESTRUCTIVE);
        EXPECT_STREQ(adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(q), "delete"), "Löschen");
        EXPECT_STREQ(adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(q), "cancel"), "Abbrechen");
        compat::dialog_force_close(q);
    }
}

// Catches the only top-level folder naming itself or another folder as the
// target instead of "Server".
TEST_F(FolderDialogs, DeleteOnlyTopLevelFolderMovesToServer) {
    {
        auto store = state().store.borrow_mut();
        store->folders = {"Prod", "Prod/A"};
        for (auto& c : store->connections) c.group = "Prod/A";
    }
    dialogs::folder::confirm_delete_folder(host.window, config->state, "Prod");
    GtkWindow* q = shown();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(q)),
              "3 Relais werden nach „" + bidi_isolate("Server") + "“ verschoben. Unterordner werden mit gelöscht.");
    shell_test::FinalizeWatch gone(q);
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(q), "Löschen"), "clicked");
    EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    EXPECT_EQ(folders(), std::vector<std::string>{"Server"});
    EXPECT_EQ(messages, std::vector<std::string>{"Ordner „" + bidi_isolate("Prod") + "“ gelöscht – 3 Relais nach „" +
                                                 bidi_isolate("Server") + "“ verschoben"});
}

// Catches a deletion on any answer but "Löschen", a missing event or the
// wrong toast for a folder with and without relays, and vault entries of the
// folder's credentials left behind.
TEST_F(FolderDialogs, DeleteAnswers) {
    const std::string db_ref = vault_credentials("Server/Web/DB");
    const std::string web2_ref = vault_credentials("Server/Web2");

    struct Case {
        std::string folder;
        const char* answer;  // a button label, or "escape"
        std::string toast;   // empty: nothing is deleted
    } const cases[] = {
        {"Server/Web", "escape", ""},
        {"Server/Web", "Abbrechen", ""},
        {"Server/Web", "Löschen",
         "Ordner „" + bidi_isolate("Server/Web") + "“ gelöscht – 3 Relais nach „" + bidi_isolate("Server") +
             "“ verschoben"},
        {"Leer", "Löschen", "Ordner „" + bidi_isolate("Leer") + "“ gelöscht"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.answer);
        events.clear();
        messages.clear();
        const auto before = folders();
        dialogs::folder::confirm_delete_folder(host.window, config->state, c.folder);
        GtkWindow* q = shown();
        ASSERT_NE(q, nullptr);
        shell_test::FinalizeWatch gone(q);
        if (std::string(c.answer) == "escape") {
            gtk_widget_activate_action(GTK_WIDGET(q), "window.close", nullptr);
        } else {
            GtkWidget* button = button_labelled(GTK_WIDGET(q), c.answer);
            ASSERT_NE(button, nullptr);
            g_signal_emit_by_name(button, "clicked");
        }
        EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
        if (c.toast.empty()) {
            EXPECT_EQ(folders(), before);
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(messages.empty());
            continue;
        }
        EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
        EXPECT_EQ(messages, std::vector<std::string>{c.toast});
        auto after = folders();
        EXPECT_EQ(std::find(after.begin(), after.end(), c.folder), after.end());
    }
    auto store = state().store.borrow();
    EXPECT_EQ(store->folders, (std::vector<std::string>{"Server", "Server/Web2"}));
    EXPECT_FALSE(store->folder_configs.contains("Server/Web/DB"));
    EXPECT_EQ(password_of(store->vault, db_ref), "<none>");
    EXPECT_EQ(password_of(store->vault, web2_ref), "geheim");
}

// Catches a question shown although the deletion needs the locked vault, a
// deletion that runs when the vault was locked after the question opened,
// and a question not asked again (with fresh counts) after the unlock.
TEST_F(FolderDialogs, DeleteWaitsForTheVault) {
    const std::string ref = vault_credentials("Server/Web/DB");
    vault_test::lock_quietly(state());
    dialogs::folder::confirm_delete_folder(host.window, config->state, "Server/Web");
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr) << "the question came before the vault was open";
    vault_test::unlock_through(gate, "master");
    GtkWindow* q = nullptr;
    auto wait_question = [&] {
        run_until([&] {
            q = compat::visible_dialog(host.window);
            return q && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(q)), "folder-delete-dialog") == 0 &&
                   gtk_widget_get_mapped(GTK_WIDGET(q));
        });
        return q && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(q)), "folder-delete-dialog") == 0;
    };
    ASSERT_TRUE(wait_question());

    // Locked again while the question is shown: "Löschen" deletes nothing
    // and goes through the gate, then asks again.
    vault_test::lock_quietly(state());
    state().store.borrow_mut()->connections.push_back(
        shell_test::relay("aaaa0009", "neu", "Server/Web", "10.0.0.9", 22));
    events.clear();
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(q), "Löschen"), "clicked");
    gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    auto now = folders();
    EXPECT_NE(std::find(now.begin(), now.end(), "Server/Web"), now.end());
    EXPECT_TRUE(messages.empty());
    vault_test::unlock_through(gate, "master");
    ASSERT_TRUE(wait_question());
    EXPECT_EQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(q)),
              "4 Relais werden nach „" + bidi_isolate("Server") + "“ verschoben. Unterordner werden mit gelöscht.");
    shell_test::FinalizeWatch gone(q);
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(q), "Löschen"), "clicked");
    EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    now = folders();
    EXPECT_EQ(std::find(now.begin(), now.end(), "Server/Web"), now.end());
    EXPECT_EQ(password_of(state().store.borrow()->vault, ref), "<none>");
}

// Catches a deletion whose settings write fails after connections.json was
// saved and that then emits nothing: the folder is gone on disk.
TEST_F(FolderDialogs, DeleteFailingPartWayStillAnnounces) {
    fs::remove(config->config_dir() / "settings.json");
    fs::create_directory(config->config_dir() / "settings.json");
    dialogs::folder::confirm_delete_folder(host.window, config->state, "Server/Web");
    GtkWindow* q = shown();
    ASSERT_NE(q, nullptr);
    shell_test::FinalizeWatch gone(q);
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(q), "Löschen"), "clicked");
    EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Speichern fehlgeschlagen: ")) << messages[0];
    auto now = folders();
    EXPECT_EQ(std::find(now.begin(), now.end(), "Server/Web"), now.end());
}
