// The relay dialog: its form for each mode, the SSH user picker, saving with
// its error strip, the password changes through the vault gate, duplicating
// and the key file chooser.

#include "dialog_support.hpp"
#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/compat/rows.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/user_picker.hpp"

#include "base/text.hpp"
#include "core/store/relays.hpp"
#include "core/vault/vault.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using shell_test::find_by_name;
using shell_test::run_until;
namespace conn = dialogs::connection;

namespace {

using dialog_test::combo_items;

guint selected(GtkWidget* combo) { return adw_combo_row_get_selected(ADW_COMBO_ROW(combo)); }

std::string text_of(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

// The subtitle as it is drawn (after markup), not as it is stored.
std::string shown_subtitle(GtkWidget* row) {
    GtkWidget* label = shell_test::find_widget(
        row, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "subtitle"); });
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "<none>";
}

std::string password_in_vault(app::AppState& state, const std::string& reference) {
    auto store = state.store.borrow();
    auto got = vault::get_password(store->vault, reference);
    if (!got || !got->has_value()) return "<none>";
    return std::string((*got)->view());
}

// The relay dialog on its host window, and the messages the host receives.
struct RelayDialog : dialog_test::EditingDialogTest {
    std::shared_ptr<std::vector<std::string>> messages = std::make_shared<std::vector<std::string>>();

    void SetUp() override {
        app::subscribe_messages(*state, [m = messages](const std::string& text) {
            m->push_back(text);
            return true;
        });
    }

    Connection& add_relay(const std::string& id, const std::string& group, const std::string& user = {}) {
        auto s = state->store.borrow_mut();
        ensure_folder_path(s->folders, group);
        s->connections.push_back(shell_test::relay(id, "Relais " + id, group, id + ".example.org", 2222, user));
        return s->connections.back();
    }
    void set_relay(const std::string& id, const std::function<void(Connection&)>& change) {
        auto s = state->store.borrow_mut();
        for (auto& c : s->connections)
            if (c.id == id) change(c);
    }
    std::optional<Connection> relay(const std::string& id) {
        auto s = state->store.borrow();
        const Connection* c = store::connection_by_id(*s, id);
        return c ? std::optional<Connection>(*c) : std::nullopt;
    }
    std::vector<Connection> relays() { return state->store.borrow()->connections; }
    // Stores a password for the relay in the open vault; returns its reference.
    std::string store_password(const std::string& id, std::string_view password) {
        const std::string reference = vault_test::store_relay_password(*state, id, password);
        set_relay(id, [&](Connection& r) { r.password_ref = reference; });
        return reference;
    }
    void add_user(const std::string& name, const std::string& reference = {}) {
        auto s = state->store.borrow_mut();
        s->users.push_back(SshUser{name, std::nullopt, reference, {}});
    }

    // Opens the dialog and waits until it is on screen.
    GtkWidget* open(conn::ConnectionDialogMode mode) {
        return show([&] { conn::open_connection_dialog(host.window, state, std::move(mode)); });
    }
    std::string error() { return error_of("conn-error"); }
    void set_port(double value) { compat::spin_row_set_value(TRAVENA_SPIN_ROW(w("conn-port")), value); }
    double port() { return compat::spin_row_get_value(TRAVENA_SPIN_ROW(w("conn-port"))); }
    // The widget that has the keyboard focus lies in `row`.
    bool focus_in(GtkWidget* row) {
        return run_until([&] {
            auto d = dialog.lock();
            GtkWidget* focus = d ? gtk_window_get_focus(d.get()) : nullptr;
            return focus && (focus == row || gtk_widget_is_ancestor(focus, row));
        });
    }
    void select_user(const std::string& item) { select_item("conn-user", item); }
};

}  // namespace

// Catches a wrong indentation, arrow or segment in the folder combo labels.
TEST(RelayDialogLabels, FolderLabel) {
    struct Case {
        const char* path;
        const char* label;
    } const cases[] = {
        {"Server", "Server"},
        {"A/B", "    ↳ B"},
        {"A/B/C", "        ↳ C"},
        {"R&D <1>", "R&D <1>"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(conn::folder_label(c.path), c.label) << c.path;
}

// Catches an alias offered as its own row, a lost catalogue key, a wrong
// order, or an alias that does not select the key it stands for.
TEST(RelayDialogLabels, IconKeys) {
    const auto& keys = conn::offered_icon_keys();
    EXPECT_EQ(keys.size(), 35u);
    for (const char* alias : {"hp", "ubiquiti", "apple"})
        EXPECT_EQ(std::find(keys.begin(), keys.end(), alias), keys.end()) << alias;
    EXPECT_EQ(keys.front(), "linux");
    EXPECT_EQ(keys.back(), "pfsense");
    auto labels = conn::icon_labels({"macos", "server", "no-such-key"});
    EXPECT_EQ(labels, (std::vector<std::string>{"macOS", "Relais / Server", "Relais / Server"}));
    struct Case {
        const char* stored;
        const char* shown;
    } const aliases[] = {{"apple", "macos"}, {"ubiquiti", "unifi"}, {"hp", "hpe"}, {"docker", "docker"}, {"", ""}};
    for (const auto& a : aliases) EXPECT_EQ(conn::mapped_icon_key(a.stored), a.shown) << a.stored;
}

// Catches a wrong item list, a stored user not found again (blanks, unknown
// names), a manual row shown or read at the wrong time, or blanks read as a
// user name.
TEST_F(RelayDialog, UserPicker) {
    auto make = [&](const char* initial) {
        return dialogs::user_picker(*state, "t-user", "SSH-Benutzer", initial, "Vom Ordner erben");
    };
    auto visible = [](const dialogs::UserPickerPtr& p) { return gtk_widget_get_visible(GTK_WIDGET(p->manual.get())); };
    {
        auto none = make("");
        EXPECT_EQ(combo_items(GTK_WIDGET(none->combo.get())),
                  (std::vector<std::string>{"Vom Ordner erben", "Manuell eingeben …"}));
        EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(none->manual.get())), "t-user-manual");
        EXPECT_EQ(dialogs::read_user_picker(*none), "");
    }
    add_user("admin");
    add_user("root");
    struct Case {
        const char* initial;
        guint selected;
        bool manual_visible;
        const char* read;
    } const cases[] = {
        {"", 0, false, ""},
        {"  root ", 2, false, "root"},
        {"admin", 1, false, "admin"},
        {" deploy ", 3, true, "deploy"},
        {"Root", 3, true, "Root"},
    };
    for (const auto& c : cases) {
        auto p = make(c.initial);
        EXPECT_EQ(selected(GTK_WIDGET(p->combo.get())), c.selected) << c.initial;
        EXPECT_EQ(visible(p), c.manual_visible) << c.initial;
        EXPECT_EQ(dialogs::read_user_picker(*p), c.read) << c.initial;
    }
    // Switching: the manual row follows the selection and keeps its text,
    // which counts only while the manual item is chosen.
    auto p = make("deploy");
    adw_combo_row_set_selected(p->combo.get(), 0);
    EXPECT_FALSE(visible(p));
    EXPECT_EQ(text_of(GTK_WIDGET(p->manual.get())), "deploy");
    EXPECT_EQ(dialogs::read_user_picker(*p), "");
    adw_combo_row_set_selected(p->combo.get(), 3);
    EXPECT_TRUE(visible(p));
    set_text(GTK_WIDGET(p->manual.get()), "   ");
    EXPECT_EQ(dialogs::read_user_picker(*p), "");
    // Widgets that nobody added to a dialog are dropped with the picker.
    shell_test::FinalizeWatch combo(p->combo.get());
    p.reset();
    EXPECT_TRUE(combo.finalized());
}

// Catches a wrong title, OK text, default, folder row, or first focus of a
// new relay in an empty inventory.
TEST_F(RelayDialog, NewInEmptyInventory) {
    GtkWidget* d = open(conn::NewRelay{"Server"});
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Neues Relais");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("dlg-ok"))), "Speichern");
    EXPECT_EQ(combo_items(w("conn-folder")), std::vector<std::string>{"Server"});
    EXPECT_EQ(selected(w("conn-folder")), 0u);
    EXPECT_EQ(text_of(w("conn-name")), "Neues Relais");
    EXPECT_EQ(text_of(w("conn-host")), "");
    EXPECT_EQ(port(), 22);
    const auto& keys = conn::offered_icon_keys();
    EXPECT_EQ(keys[selected(w("conn-icon"))], "server");
    EXPECT_EQ(combo_items(w("conn-user")), (std::vector<std::string>{"Vom Ordner erben", "Manuell eingeben …"}));
    EXPECT_EQ(shown_subtitle(w("conn-user")), "Geerbt: keiner");
    EXPECT_FALSE(gtk_widget_get_visible(w("conn-user-manual")));
    EXPECT_TRUE(focus_in(w("conn-host")));
}

// Catches a relay folder missing from the combo (a folder the list lacks),
// a wrong selection, an icon alias not mapped, or an unknown icon not
// falling back to the first row.
TEST_F(RelayDialog, EditFillsTheForm) {
    add_relay("r1", "Server");
    {
        auto s = state->store.borrow_mut();
        s->folders = {"Server", "Lab"};
    }
    set_relay("r1", [](Connection& c) {
        c.group = "Lab/Rack 2";  // parent listed, the folder itself not
        c.icon = "apple";
        c.key_path = "~/.ssh/id_lab";
    });
    ASSERT_NE(open(conn::EditRelay{"r1"}), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog.lock().get())), "Relais bearbeiten");
    EXPECT_EQ(combo_items(w("conn-folder")), (std::vector<std::string>{"Server", "Lab", "    ↳ Rack 2"}));
    EXPECT_EQ(selected(w("conn-folder")), 2u);
    EXPECT_EQ(text_of(w("conn-name")), "Relais r1");
    EXPECT_EQ(text_of(w("conn-host")), "r1.example.org");
    EXPECT_EQ(port(), 2222);
    EXPECT_EQ(text_of(w("conn-key")), "~/.ssh/id_lab");
    EXPECT_EQ(conn::offered_icon_keys()[selected(w("conn-icon"))], "macos");
    EXPECT_TRUE(focus_in(w("conn-name")));
    compat::dialog_force_close(dialog.lock().get());
    ASSERT_TRUE(wait_closed());

    *closed = false;
    set_relay("r1", [](Connection& c) { c.icon = "no-such-icon"; });
    ASSERT_NE(open(conn::EditRelay{"r1"}), nullptr);
    EXPECT_EQ(selected(w("conn-icon")), 0u);
}

// Catches a duplicate dialog with the edit texts, empty fields, or a name
// that is not selected in full with the focus.
TEST_F(RelayDialog, DuplicateFillsTheForm) {
    add_relay("r1", "Server", "admin");
    ASSERT_NE(open(conn::DuplicateRelay{"r1"}), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog.lock().get())), "Relais duplizieren");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w("dlg-ok"))), "Duplizieren");
    EXPECT_EQ(text_of(w("conn-name")), "Relais r1");
    EXPECT_EQ(text_of(w("conn-host")), "r1.example.org");
    EXPECT_EQ(port(), 2222);
    EXPECT_EQ(text_of(w("conn-user-manual")), "admin");
    EXPECT_TRUE(focus_in(w("conn-name")));
    int start = 0, end = 0;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(w("conn-name")), &start, &end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, static_cast<int>(g_utf8_strlen("Relais r1", -1)));
}

// Catches a dialog built for a relay that does not exist, or the message
// not shown.
TEST_F(RelayDialog, UnknownRelayShowsMessage) {
    for (conn::ConnectionDialogMode mode : {conn::ConnectionDialogMode(conn::EditRelay{"nope"}),
                                            conn::ConnectionDialogMode(conn::DuplicateRelay{"nope"})}) {
        messages->clear();
        conn::open_connection_dialog(host.window, state, mode);
        EXPECT_EQ(*messages, std::vector<std::string>{"Relais nicht gefunden"});
        EXPECT_EQ(compat::visible_dialog(host.window), nullptr);
    }
}

// Catches an inherited-user subtitle that does not follow the folder combo,
// or one that reads a user-given name as markup.
TEST_F(RelayDialog, FolderChoiceShowsInheritedUser) {
    {
        auto s = state->store.borrow_mut();
        s->folders = {"Server", "Web", "Web/Intern", "Lab"};
        s->folder_configs["Web"] = FolderConfig{"Web", "deploy", std::nullopt, {}};
        s->settings.default_user = "R&D <ops>";
    }
    ASSERT_NE(open(conn::NewRelay{"Web/Intern"}), nullptr);
    GtkWidget* folder = w("conn-folder");
    EXPECT_EQ(selected(folder), 2u);
    EXPECT_EQ(shown_subtitle(w("conn-user")), "Geerbt: " + bidi_isolate("deploy"));
    struct Case {
        guint index;
        std::string subtitle;
    } const cases[] = {{1, "Geerbt: " + bidi_isolate("deploy")},
                       {0, "Geerbt: " + bidi_isolate("R&D <ops>")},
                       {3, "Geerbt: " + bidi_isolate("R&D <ops>")}};
    for (const auto& c : cases) {
        adw_combo_row_set_selected(ADW_COMBO_ROW(folder), c.index);
        EXPECT_EQ(shown_subtitle(w("conn-user")), c.subtitle) << c.index;
    }
    {
        auto s = state->store.borrow_mut();
        s->settings.default_user.clear();
    }
    adw_combo_row_set_selected(ADW_COMBO_ROW(folder), 0);
    EXPECT_EQ(shown_subtitle(w("conn-user")), "Geerbt: keiner");
}

// Catches a field the save does not read or reads wrongly, a store refusal
// that closes the dialog or is not shown, and a port outside the spin
// row's range reaching the store.
TEST_F(RelayDialog, SaveTable) {
    add_user("root");
    struct Case {
        const char* what;
        const char* name;
        const char* host;
        double port;
        const char* manual_user;  // null: keep "Vom Ordner erben"
        const char* key;
        std::string error;  // empty: saved and closed
        const char* saved_name;
        std::uint16_t saved_port;
    } const cases[] = {
        {"empty name", "  ", "web.example.org", 22, nullptr, "", "", "Unbenanntes Relais", 22},
        {"trimmed fields", " Web ", " web.example.org ", 2200, " deploy ", " ~/.ssh/id ", "", "Web", 2200},
        {"bad host", "Web", "web example", 22, nullptr, "", "Ungültiger Host: " + bidi_isolate("web example"), nullptr,
         0},
        {"empty host", "Web", "", 22, nullptr, "", "Ungültiger Host: ", nullptr, 0},
        {"port below range", "Web", "web.example.org", 0, nullptr, "", "", "Web", 1},
        {"port above range", "Web", "web.example.org", 70000, nullptr, "", "", "Web", 65535},
        {"bad user", "Web", "web.example.org", 22, "-oProxyCommand=x", "",
         "Ungültiger Benutzername: " + bidi_isolate("-oProxyCommand=x"), nullptr, 0},
        {"key file missing", "Web", "web.example.org", 22, nullptr, "/nonexistent/id_rsa", "", "Web", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = relays().size();
        messages->clear();
        *closed = false;
        ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
        set_text(w("conn-name"), c.name);
        set_text(w("conn-host"), c.host);
        set_port(c.port);
        if (c.manual_user) {
            select_user("Manuell eingeben …");
            set_text(w("conn-user-manual"), c.manual_user);
        }
        set_text(w("conn-key"), c.key);
        ok();
        if (!c.error.empty()) {
            EXPECT_EQ(error(), c.error);
            EXPECT_EQ(relays().size(), before);
            EXPECT_FALSE(*closed);
            EXPECT_TRUE(messages->empty());
            compat::dialog_force_close(dialog.lock().get());
            ASSERT_TRUE(wait_closed());
            continue;
        }
        ASSERT_TRUE(wait_closed());
        ASSERT_EQ(relays().size(), before + 1);
        const Connection saved = relays().back();
        EXPECT_EQ(saved.name, c.saved_name);
        EXPECT_EQ(saved.port, c.saved_port);
        EXPECT_EQ(saved.group, "Server");
        EXPECT_EQ(saved.icon, "server");
        EXPECT_EQ(saved.host, "web.example.org");
        EXPECT_EQ(saved.user, c.manual_user ? "deploy" : "");
        EXPECT_EQ(saved.key_path, std::string(c.key) == " ~/.ssh/id " ? "~/.ssh/id" : c.key);
        EXPECT_EQ(*messages, std::vector<std::string>{"Relais gespeichert"});
    }
}

// Catches a second relay created when a refused save is corrected, a
// toast or close after the refusal, or Enter in the host row acting
// differently from the OK button.
TEST_F(RelayDialog, RetryAfterErrorCreatesOneRelay) {
    ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
    set_text(w("conn-host"), "bad host");
    g_signal_emit_by_name(w("conn-host"), "entry-activated");
    EXPECT_EQ(error(), "Ungültiger Host: " + bidi_isolate("bad host"));
    EXPECT_TRUE(relays().empty());
    set_text(w("conn-host"), "good.example.org");
    g_signal_emit_by_name(w("conn-host"), "entry-activated");
    ASSERT_TRUE(wait_closed());
    ASSERT_EQ(relays().size(), 1u);
    EXPECT_EQ(relays()[0].host, "good.example.org");
    EXPECT_EQ(*inventory_events, 2);  // the refused save's refresh, then the save
    EXPECT_EQ(*messages, std::vector<std::string>{"Relais gespeichert"});
}

// Catches a created relay that a later save of the same dialog creates
// again: the first save wrote the relay, then failed to save the
// inventory, and the second save must update, not add.
TEST_F(RelayDialog, SaveFailureKeepsDialogAndRollsBack) {
    const auto file = state->store.borrow()->paths.connections_file;
    block_writes(file);
    ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
    set_text(w("conn-host"), "web.example.org");
    ok();
    EXPECT_EQ(error().rfind("Speichern fehlgeschlagen: ", 0), 0u) << error();
    EXPECT_TRUE(relays().empty());
    EXPECT_FALSE(*closed);
    unblock_writes(file);
    ok();
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(relays().size(), 1u);
}

// Catches a relay saved without going through the gate while its password
// needs the locked vault, a gate that asks twice, a save repeated more than
// once after the unlock, or a password change that does not land: each
// change (keep, set, remove) with the vault open and with it locked.
TEST_F(RelayDialog, PasswordChangesOpenAndLocked) {
    vault_test::create_open_vault(*state, "master");
    struct Case {
        const char* what;
        bool locked;
        std::vector<const char*> typed;  // texts set in turn; none: untouched
        const char* password_after;     // "<none>": no reference left
    } const cases[] = {
        {"keep, open", false, {}, "alt"},
        {"set, open", false, {"neu"}, "neu"},
        {"remove, open", false, {""}, "<none>"},
        {"keep, locked", true, {}, "alt"},
        {"set, locked", true, {"neu"}, "neu"},
        // Typed and erased while locked: the stored password was never
        // shown, so the save after the unlock keeps it.
        {"erased unseen, locked", true, {"x", ""}, "alt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!vault_test::is_open(*state)) {
            auto s = state->store.borrow_mut();
            ASSERT_TRUE(vault::unlock(s->vault, SecretString(std::string_view("master"))));
        }
        const std::string id = "p" + std::to_string(n++);
        add_relay(id, "Server");
        const std::string old_reference = store_password(id, "alt");
        if (c.locked) vault_test::lock_quietly(*state);
        *closed = false;
        *inventory_events = 0;
        ASSERT_NE(open(conn::EditRelay{id}), nullptr);
        for (const char* t : c.typed) set_text(w("conn-password"), t);
        ok();
        const bool gate_expected = c.locked && !c.typed.empty();
        if (gate_expected) {
            EXPECT_EQ(error(), "Der Tresor ist gesperrt. Entsperre ihn, um Passwörter zu speichern.");
            EXPECT_FALSE(*closed);
            GtkWindow* gate = vault_test::shown_gate(host.window);
            ASSERT_NE(gate, nullptr);
            vault_test::unlock_through(gate, "master");
        }
        ASSERT_TRUE(wait_closed());
        // The gate finishes closing and no second one follows.
        EXPECT_TRUE(run_until([&] { return compat::visible_dialog(host.window) == nullptr; }));
        EXPECT_EQ(*inventory_events, 1);                          // one save
        auto saved = relay(id);
        ASSERT_TRUE(saved);
        if (!vault_test::is_open(*state)) {
            auto s = state->store.borrow_mut();
            ASSERT_TRUE(vault::unlock(s->vault, SecretString(std::string_view("master"))));
        }
        if (std::string(c.password_after) == "<none>") {
            EXPECT_EQ(saved->password_ref, "");
            EXPECT_EQ(password_in_vault(*state, old_reference), "<none>");
        } else {
            EXPECT_EQ(password_in_vault(*state, saved->password_ref), c.password_after);
        }
    }
}

// Catches a new relay whose password typed while the vault is locked is
// lost, or a relay created twice around the gate.
TEST_F(RelayDialog, NewRelayPasswordThroughGate) {
    vault_test::create_open_vault(*state, "master");
    vault_test::lock_quietly(*state);
    ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
    set_text(w("conn-host"), "web.example.org");
    set_text(w("conn-password"), "geheim");
    ok();
    EXPECT_TRUE(relays().empty());
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, "master");
    ASSERT_TRUE(wait_closed());
    ASSERT_EQ(relays().size(), 1u);
    EXPECT_EQ(password_in_vault(*state, relays()[0].password_ref), "geheim");
}

// Catches a copy that shares the source's vault entry (so editing one
// changes the other), a copy placed anywhere but right after its source,
// or a copy without the source's password.
TEST_F(RelayDialog, DuplicateGetsItsOwnEntry) {
    vault_test::create_open_vault(*state, "master");
    add_relay("a", "Server");
    add_relay("z", "Server");
    const std::string source_reference = store_password("a", "alt");
    ASSERT_NE(open(conn::DuplicateRelay{"a"}), nullptr);
    set_text(w("conn-name"), "Kopie");
    ok();
    ASSERT_TRUE(wait_closed());
    auto list = relays();
    ASSERT_EQ(list.size(), 3u);
    const Connection copy = list[1];
    EXPECT_EQ(copy.name, "Kopie");
    EXPECT_EQ(list[2].id, "z");
    EXPECT_NE(copy.id, "a");
    EXPECT_EQ(copy.host, "a.example.org");
    EXPECT_EQ(copy.port, 2222);
    ASSERT_FALSE(copy.password_ref.empty());
    EXPECT_NE(copy.password_ref, source_reference);
    EXPECT_EQ(password_in_vault(*state, copy.password_ref), "alt");

    *closed = false;
    ASSERT_NE(open(conn::EditRelay{copy.id}), nullptr);
    set_text(w("conn-password"), "neu");
    ok();
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(password_in_vault(*state, relay(copy.id)->password_ref), "neu");
    EXPECT_EQ(password_in_vault(*state, source_reference), "alt");
}

// Catches a duplicate of a relay with a stored password saved without its
// password while the vault is locked, instead of going through the gate.
TEST_F(RelayDialog, DuplicateLockedGoesThroughGate) {
    vault_test::create_open_vault(*state, "master");
    add_relay("a", "Server");
    const std::string source_reference = store_password("a", "alt");
    vault_test::lock_quietly(*state);
    ASSERT_NE(open(conn::DuplicateRelay{"a"}), nullptr);
    ok();
    EXPECT_EQ(relays().size(), 1u);
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, "master");
    ASSERT_TRUE(wait_closed());
    auto list = relays();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[1].password_ref, source_reference);
    EXPECT_EQ(password_in_vault(*state, list[1].password_ref), "alt");
}

// Catches a password typed for a saved SSH user stored on the relay instead
// of the user, or lost.
TEST_F(RelayDialog, InheritedUserPasswordGoesToTheUser) {
    vault_test::create_open_vault(*state, "master");
    add_user("root");
    add_relay("r1", "Server");
    ASSERT_NE(open(conn::EditRelay{"r1"}), nullptr);
    select_user("root");
    GtkWidget* hint = w("conn-password-hint");
    EXPECT_TRUE(gtk_widget_get_visible(hint));
    EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(hint)),
              "Gilt für alle Relais von User „" + bidi_isolate("root") + "“");
    set_text(w("conn-password"), "userpw");
    ok();
    ASSERT_TRUE(wait_closed());
    auto saved = relay("r1");
    EXPECT_EQ(saved->user, "root");
    EXPECT_EQ(saved->password_ref, "");
    std::string user_reference = state->store.borrow()->users[0].password_ref;
    EXPECT_EQ(password_in_vault(*state, user_reference), "userpw");
}

// Catches a save that fails part way (the inventory written, the released
// vault entry not deleted) without the inventory event, so the sidebar
// would show the stale relay.
TEST_F(RelayDialog, PartialFailureStillAnnouncesTheChange) {
    vault_test::create_open_vault(*state, "master");
    add_relay("r1", "Server");
    store_password("r1", "alt");
    ASSERT_NE(open(conn::EditRelay{"r1"}), nullptr);
    set_text(w("conn-password"), "");
    // The vault file cannot be replaced any more: deleting the entry after
    // the inventory save fails.
    const auto vault_file = state->store.borrow()->paths.vault_file;
    block_writes(vault_file);
    *inventory_events = 0;
    ok();
    EXPECT_NE(error(), "");
    EXPECT_FALSE(*closed);
    EXPECT_EQ(relay("r1")->password_ref, "");
    EXPECT_EQ(*inventory_events, 1);
    unblock_writes(vault_file);
}

// Catches a dialog or its records kept alive after closing (a cycle
// through the save handler), or a password left in the entry.
TEST_F(RelayDialog, ClosingReleasesEverything) {
    vault_test::create_open_vault(*state, "master");
    ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
    GtkWidget* entry = w("conn-password");
    set_text(entry, "geheim");
    auto entry_ref = gobj::Ref<GtkWidget>::share(entry);
    shell_test::FinalizeWatch watch(dialog.lock().get());
    g_signal_emit_by_name(w("dlg-cancel"), "clicked");
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(text_of(entry_ref.get()), "");
    entry_ref.reset();
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_TRUE(relays().empty());
}

// Catches a chooser that starts outside ~/.ssh when it exists, or a path
// set from a dismissed chooser.
TEST_F(RelayDialog, KeyFileChooser) {
    TempDir home;
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_FALSE(conn::key_file_dialog().initial_folder.has_value());
    std::filesystem::create_directories(home.path() / ".ssh");
    EXPECT_EQ(conn::key_file_dialog().initial_folder, home.path() / ".ssh");
    EXPECT_EQ(conn::key_file_dialog().title, "SSH-Schlüssel wählen");
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");

    auto row = gobj::Ref<AdwEntryRow>::adopt(ADW_ENTRY_ROW(adw_entry_row_new()));
    gtk_editable_set_text(GTK_EDITABLE(row.get()), "~/.ssh/alt");
    conn::on_key_file_chosen(row.get(), std::unexpected(compat::FileDialogError{}));
    EXPECT_EQ(text_of(GTK_WIDGET(row.get())), "~/.ssh/alt");
    auto file = gobj::Ref<GFile>::adopt(g_file_new_for_path("/home/u/.ssh/id_ed25519"));
    conn::on_key_file_chosen(row.get(), file);
    EXPECT_EQ(text_of(GTK_WIDGET(row.get())), "/home/u/.ssh/id_ed25519");
}

// Catches a key file chosen in the chooser that is not put into the open
// dialog's row, or one chosen after the closing rule (as the application
// lock uses it) closed the dialog under the open chooser that is written
// into the closed dialog's row.
TEST_F(RelayDialog, KeyChosenReachesOnlyAnOpenDialog) {
    TempDir dir;
    const auto key = dir.path() / "id_test";
    std::ofstream(key) << "key\n";
    for (const bool close_first : {false, true}) {
        SCOPED_TRACE(close_first ? "dialog closed under the chooser" : "dialog open");
        ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
        set_text("conn-key", "~/.ssh/alt");
        auto changes = std::make_shared<int>(0);
        gobj::connect(w("conn-key"), "changed", [changes](GtkEditable*) { ++*changes; });
        GtkWidget* button = shell_test::find_widget(w("conn-key"), [](GtkWidget* b) {
            return GTK_IS_BUTTON(b) && g_strcmp0(gtk_widget_get_tooltip_text(b), "Schlüsseldatei wählen") == 0;
        });
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");
        gobj::WeakRef<GtkWindow> chooser;
        ASSERT_TRUE(run_until([&] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                auto window = gobj::Ref<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
                if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_mapped(GTK_WIDGET(window.get())))
                    chooser.set(window.get());
            }
            return chooser.alive();
        }));
        if (close_first) {
            dialogs::close_dialog(dialog.lock().get());
            ASSERT_TRUE(wait_closed());
        }
        {
            auto c = chooser.lock();
            ASSERT_TRUE(c);
            auto file = gobj::Ref<GFile>::adopt(g_file_new_for_path(key.c_str()));
            gtk_file_chooser_set_file(GTK_FILE_CHOOSER(c.get()), file.get(), nullptr);
            // The chooser accepts only once it shows the file as chosen.
            ASSERT_TRUE(run_until([&] {
                auto chosen = gobj::Ref<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(c.get())));
                return chosen && g_file_equal(chosen.get(), file.get());
            }));
            gtk_dialog_response(GTK_DIALOG(c.get()), GTK_RESPONSE_ACCEPT);
        }
        if (close_first) {
            // The chooser answers before it leaves the screen.
            ASSERT_TRUE(run_until([&] {
                auto c = chooser.lock();
                return !c || !gtk_widget_get_mapped(GTK_WIDGET(c.get()));
            }));
            EXPECT_EQ(*changes, 0);
            continue;
        }
        ASSERT_TRUE(run_until([&] { return *changes > 0; }));
        EXPECT_EQ(text("conn-key"), key.string());
        close_now();
    }
}

// Catches a gate that, unlocked after the relay dialog was closed, still
// saves that dialog's form (or touches its destroyed widgets).
TEST_F(RelayDialog, GateAfterCloseSavesNothing) {
    vault_test::create_open_vault(*state, "master");
    vault_test::lock_quietly(*state);
    ASSERT_NE(open(conn::NewRelay{"Server"}), nullptr);
    set_text(w("conn-host"), "web.example.org");
    set_text(w("conn-password"), "geheim");
    ok();
    GtkWindow* gate = vault_test::shown_gate(host.window);
    ASSERT_NE(gate, nullptr);
    shell_test::FinalizeWatch watch(dialog.lock().get());
    compat::dialog_force_close(dialog.lock().get());
    ASSERT_TRUE(wait_closed());
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    *inventory_events = 0;
    // The gate runs the held save at once after a successful unlock.
    vault_test::unlock_through(gate, "master");
    EXPECT_TRUE(vault_test::is_open(*state));
    EXPECT_TRUE(relays().empty());
    EXPECT_EQ(*inventory_events, 0);
}

// Catches a relay with a password of its own whose field switches to a
// saved user's password when that user is chosen, so typing there would
// change the user's password instead of the relay's.
TEST_F(RelayDialog, OwnPasswordIgnoresTheChosenUser) {
    vault_test::create_open_vault(*state, "master");
    add_user("root");
    add_relay("r1", "Server");
    store_password("r1", "eigen");
    ASSERT_NE(open(conn::EditRelay{"r1"}), nullptr);
    select_user("root");
    EXPECT_FALSE(gtk_widget_get_visible(w("conn-password-hint")));
    EXPECT_EQ(text_of(w("conn-password")), "eigen");
    set_text(w("conn-password"), "neu");
    ok();
    ASSERT_TRUE(wait_closed());
    EXPECT_EQ(password_in_vault(*state, relay("r1")->password_ref), "neu");
    EXPECT_EQ(state->store.borrow()->users[0].password_ref, "");
}
