// The vault gate: the operation runs exactly once after an unlock or a
// creation and never after a dismissal; the dialog's two modes, its
// messages and the order of what a success does.

#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/vault_unlock.hpp"

#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace shell_test;

namespace {

constexpr const char* MASTER = "Korrekt Pferd Batterie";

std::string row_text(GtkWindow* gate, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(gate), name);
    return row ? gtk_editable_get_text(GTK_EDITABLE(row)) : "<none>";
}

std::string row_title(GtkWindow* gate, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(gate), name);
    return row ? adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)) : "<none>";
}

bool row_visible(GtkWindow* gate, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(gate), name);
    return row && gtk_widget_get_visible(row);
}

std::string description(GtkWindow* gate) {
    GtkWidget* group = find_widget(GTK_WIDGET(gate), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); });
    return group ? adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(group)) : "<none>";
}

std::string error_text(GtkWindow* gate) {
    GtkWidget* label = find_by_name(GTK_WIDGET(gate), "unlock-error");
    if (!label || !gtk_widget_get_visible(label)) return "";
    return gtk_label_get_text(GTK_LABEL(label));
}

// Whether the keyboard focus of the dialog is in the named row.
bool focus_in(GtkWindow* gate, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(gate), name);
    GtkWidget* focus = gtk_window_get_focus(gate);
    return row && focus && (focus == row || gtk_widget_is_ancestor(focus, row));
}

bool focus_reaches(GtkWindow* gate, const char* name) {
    return run_until([&] { return focus_in(gate, name); });
}

std::string ok_label(GtkWindow* gate) {
    GtkWidget* ok = find_by_name(GTK_WIDGET(gate), "dlg-ok");
    return ok ? gtk_button_get_label(GTK_BUTTON(ok)) : "<none>";
}

// The open gate that stands on no window once it is on screen; null after
// a hang.
GtkWindow* lone_gate() {
    GtkWindow* found = nullptr;
    run_until([&] {
        found = nullptr;
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
            auto window = gobj::Ref<GtkWindow>::take_full(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
            if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(window.get())), "vault-unlock-dialog") == 0 &&
                compat::dialog_is_open(window.get()) && !gtk_window_get_transient_for(window.get()))
                found = window.get();  // the list of toplevels holds it
        }
        return found && gtk_widget_get_mapped(GTK_WIDGET(found));
    });
    return found && gtk_widget_get_mapped(GTK_WIDGET(found)) ? found : nullptr;
}

// A host window and a configuration whose vault is in the wanted state;
// `log` records the state events and the operation's runs in their order.
struct Gate : HostWindow {
    std::unique_ptr<Config> config = fresh_config();
    std::vector<std::string> log;
    std::uint64_t listener = 0;

    enum class VaultIs { Missing, Locked, Open };
    explicit Gate(VaultIs vault) {
        if (vault != VaultIs::Missing) vault_test::create_open_vault(*config->state, MASTER);
        if (vault == VaultIs::Locked) vault_test::lock_quietly(*config->state);
        listener = app::subscribe(*config->state, [this](app::StateEvent e) {
            log.push_back("event " + std::to_string(static_cast<int>(e)));
        });
    }
    ~Gate() { app::unsubscribe(*config->state, listener); }

    void ask(VaultUnlockReason reason) {
        dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(window), config->state, reason,
                                                     [this] { log.push_back("operation"); });
    }
    GtkWindow* ask_and_show(VaultUnlockReason reason) {
        ask(reason);
        return vault_test::shown_gate(window);
    }
    int runs() const { return static_cast<int>(std::count(log.begin(), log.end(), "operation")); }
    // The watch is taken while the dialog is on screen: a close may
    // destroy it before the call that started the close returns.
    static bool closes(const FinalizeWatch& watch) {
        return run_until([&] { return watch.finalized(); });
    }
};

}  // namespace

// Catches an open vault that still shows a dialog, skips or repeats the
// operation, or lets the application lock flag stop it.
TEST(VaultGate, OpenVaultRunsAtOnceWithoutDialog) {
    for (bool app_locked : {false, true}) {
        Gate g(Gate::VaultIs::Open);
        g.config->state->locked = app_locked;
        g.ask(VaultUnlockReason::OpenRelay);
        EXPECT_EQ(g.log, std::vector<std::string>{"operation"}) << app_locked;
        EXPECT_EQ(compat::visible_dialog(g.window), nullptr);
    }
}

// Catches a wrong text for a reason, or the unlock mode's title, button,
// row title or a visible repeat row.
TEST(VaultGate, UnlockModeShowsTheReasonText) {
    struct Case {
        VaultUnlockReason reason;
        const char* text;
    } const cases[] = {
        {VaultUnlockReason::StorePasswords,
         "Der Tresor ist gesperrt. Gib das Master-Passwort ein, um Passwörter zu speichern."},
        {VaultUnlockReason::OpenRelay,
         "Für diese Verbindung ist ein Passwort im Tresor gespeichert. Gib das Master-Passwort ein, um sie zu "
         "öffnen."},
        {VaultUnlockReason::FolderCredentials,
         "Der Ordner hat Zugangsdaten im Tresor. Gib das Master-Passwort ein, um ihn zu ändern."},
        {VaultUnlockReason::MoveRelay,
         "Das Relais hat ein Passwort im Tresor. Gib das Master-Passwort ein, um es zu verschieben."},
        {VaultUnlockReason::Unlock, "Gib dein Master-Passwort ein, um den Tresor zu entsperren."},
    };
    Gate g(Gate::VaultIs::Locked);
    for (const auto& c : cases) {
        // The texts are there from the start; waiting for each dialog to
        // map would only slow the table down.
        g.ask(c.reason);
        GtkWindow* gate = compat::visible_dialog(g.window);
        ASSERT_NE(gate, nullptr);
        FinalizeWatch watch(gate);
        EXPECT_EQ(description(gate), c.text);
        EXPECT_STREQ(gtk_window_get_title(gate), "Tresor entsperren");
        EXPECT_EQ(ok_label(gate), "Entsperren");
        EXPECT_EQ(row_title(gate, "unlock-password"), "Master-Passwort");
        EXPECT_FALSE(row_visible(gate, "unlock-repeat"));
        compat::dialog_force_close(gate);
        EXPECT_TRUE(g.closes(watch));
    }
    EXPECT_EQ(g.runs(), 0);
}

// Catches a failed attempt that closes the dialog, keeps the wrong text,
// loses the focus or runs the operation; a later right password must run
// it exactly once, after the lock flag is cleared and events 4 then 2.
TEST(VaultGate, WrongThenRightPasswordRunsOnce) {
    Gate g(Gate::VaultIs::Locked);
    g.config->state->locked = true;
    GtkWindow* gate = g.ask_and_show(VaultUnlockReason::OpenRelay);
    ASSERT_NE(gate, nullptr);
    FinalizeWatch watch(gate);
    EXPECT_TRUE(focus_reaches(gate, "unlock-password"));

    vault_test::click(gate, "dlg-ok");
    EXPECT_EQ(error_text(gate), "Das Master-Passwort darf nicht leer sein.");

    vault_test::unlock_through(gate, "falsch");
    EXPECT_EQ(error_text(gate), "Falsches Master-Passwort. Bitte erneut versuchen.");
    EXPECT_EQ(row_text(gate, "unlock-password"), "");
    EXPECT_TRUE(focus_reaches(gate, "unlock-password"));
    EXPECT_TRUE(compat::dialog_is_open(gate));
    EXPECT_FALSE(vault_test::is_open(*g.config->state));
    EXPECT_TRUE(g.log.empty());

    // Enter in the password row submits in unlock mode.
    vault_test::set_row(gate, "unlock-password", MASTER);
    // Held, since a success may destroy the dialog before it returns.
    auto row = gobj::Ref<GtkWidget>::share(find_by_name(GTK_WIDGET(gate), "unlock-password"));
    bool flag_cleared_before_run = false;
    const auto id = app::subscribe(*g.config->state,
                                   [&](app::StateEvent) { flag_cleared_before_run = !g.config->state->locked; });
    g_signal_emit_by_name(row.get(), "entry-activated");
    app::unsubscribe(*g.config->state, id);
    EXPECT_EQ(g.log, (std::vector<std::string>{"event 4", "event 2", "operation"}));
    EXPECT_TRUE(flag_cleared_before_run);
    EXPECT_TRUE(vault_test::is_open(*g.config->state));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row.get())), "");
    EXPECT_TRUE(g.closes(watch));
    EXPECT_EQ(g.runs(), 1);
}

// Catches a dismissed gate that runs the operation later, keeps it alive
// (and with it what it holds), or leaves a typed password in a row.
TEST(VaultGate, CancelAfterFailedAttemptsNeverRuns) {
    struct Case {
        const char* how;
    } const cases[] = {{"cancel"}, {"escape"}};
    for (const auto& c : cases) {
        Gate g(Gate::VaultIs::Locked);
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> token_watch = token;
        bool ran = false;
        dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(g.window), g.config->state,
                                                     VaultUnlockReason::StorePasswords,
                                                     [token = std::move(token), &ran] { ran = true; });
        GtkWindow* gate = vault_test::shown_gate(g.window);
        ASSERT_NE(gate, nullptr);
        FinalizeWatch watch(gate);
        vault_test::unlock_through(gate, "eins");
        vault_test::unlock_through(gate, "zwei");
        vault_test::set_row(gate, "unlock-password", "halb getippt");
        GtkWidget* password = find_by_name(GTK_WIDGET(gate), "unlock-password");
        GtkWidget* repeat = find_by_name(GTK_WIDGET(gate), "unlock-repeat");
        g_object_ref(password);
        g_object_ref(repeat);
        if (std::string(c.how) == "cancel") vault_test::click(gate, "dlg-cancel");
        else gtk_window_close(gate);
        EXPECT_TRUE(g.closes(watch)) << c.how;
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(password)), std::string()) << c.how;
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(repeat)), std::string()) << c.how;
        g_object_unref(password);
        g_object_unref(repeat);
        EXPECT_TRUE(token_watch.expired()) << c.how;
        EXPECT_FALSE(ran) << c.how;
        EXPECT_FALSE(vault_test::is_open(*g.config->state));
        EXPECT_TRUE(g.log.empty()) << c.how;
    }
}

// Catches a gate asked on no window (a deletion from a row whose page has
// gone, or from a widget outside any window) whose OK does nothing, or that
// stays on screen after the unlock: the operation runs once and it closes.
TEST(VaultGate, GateOnNoWindowStillRunsOnce) {
    Gate g(Gate::VaultIs::Locked);
    auto loose = gobj::Ref<GtkWidget>::adopt(gtk_label_new(""));
    struct Case {
        GtkWidget* parent;
        const char* what;
    } const cases[] = {{nullptr, "no parent"}, {loose.get(), "a parent outside any window"}};
    for (const auto& c : cases) {
        g.log.clear();
        dialogs::vault_unlock::ensure_vault_unlocked(c.parent, g.config->state, VaultUnlockReason::StorePasswords,
                                                     [&g] { g.log.push_back("operation"); });
        GtkWindow* gate = lone_gate();
        ASSERT_NE(gate, nullptr) << c.what;
        FinalizeWatch watch(gate);
        vault_test::unlock_through(gate, MASTER);
        EXPECT_EQ(g.log, (std::vector<std::string>{"event 4", "event 2", "operation"})) << c.what;
        EXPECT_TRUE(g.closes(watch)) << c.what;
        vault_test::lock_quietly(*g.config->state);
    }
}

// Catches create mode not chosen without a vault file (whatever the
// reason), Enter submitting before the repeat, a mismatch that writes
// anything, and a creation that does not leave the vault open, the start
// password required in memory and on disk, events 4 then 2 and then the
// operation once.
TEST(VaultGate, CreateModeMakesTheVault) {
    Gate g(Gate::VaultIs::Missing);
    const auto vault_path = [&] { return g.config->state->store.borrow()->vault.path; }();
    const auto settings_path = g.config->config_dir() / "settings.json";
    const ino_t settings_before = inode_of(settings_path);
    GtkWindow* gate = g.ask_and_show(VaultUnlockReason::OpenRelay);
    ASSERT_NE(gate, nullptr);
    FinalizeWatch watch(gate);
    EXPECT_STREQ(gtk_window_get_title(gate), "Tresor anlegen");
    EXPECT_EQ(ok_label(gate), "Anlegen");
    EXPECT_EQ(description(gate),
              "Es gibt noch keinen Tresor. Lege ein Master-Passwort fest; es schützt alle gespeicherten "
              "Passwörter und lässt sich nicht wiederherstellen.");
    EXPECT_EQ(row_title(gate, "unlock-password"), "Neues Master-Passwort");
    EXPECT_EQ(row_title(gate, "unlock-repeat"), "Passwort wiederholen");
    EXPECT_TRUE(row_visible(gate, "unlock-repeat"));

    vault_test::set_row(gate, "unlock-password", MASTER);
    g_signal_emit_by_name(find_by_name(GTK_WIDGET(gate), "unlock-password"), "entry-activated");
    EXPECT_TRUE(focus_reaches(gate, "unlock-repeat"));
    EXPECT_FALSE(std::filesystem::exists(vault_path));
    EXPECT_EQ(error_text(gate), "");

    struct Mismatch {
        const char* repeat;
    } const mismatches[] = {{""}, {"Korrekt Pferd Batteri"}, {"Korrekt Pferd Batterie "}};
    for (const auto& m : mismatches) {
        vault_test::set_row(gate, "unlock-repeat", m.repeat);
        vault_test::click(gate, "dlg-ok");
        EXPECT_EQ(error_text(gate), "Die Passwörter stimmen nicht überein.") << m.repeat;
        EXPECT_EQ(row_text(gate, "unlock-password"), MASTER);
        EXPECT_EQ(row_text(gate, "unlock-repeat"), m.repeat);
        EXPECT_TRUE(focus_reaches(gate, "unlock-repeat"));
    }
    EXPECT_FALSE(std::filesystem::exists(vault_path));
    EXPECT_EQ(inode_of(settings_path), settings_before);
    EXPECT_TRUE(g.log.empty());

    vault_test::set_row(gate, "unlock-repeat", MASTER);
    g_signal_emit_by_name(find_by_name(GTK_WIDGET(gate), "unlock-repeat"), "entry-activated");
    EXPECT_EQ(g.log, (std::vector<std::string>{"event 4", "event 2", "operation"}));
    EXPECT_TRUE(vault_test::is_open(*g.config->state));
    EXPECT_TRUE(std::filesystem::exists(vault_path));
    EXPECT_TRUE(g.config->state->store.borrow()->settings.require_startup_password);
    std::ifstream settings(settings_path);
    std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("\"require_startup_password\": true"), std::string::npos) << saved;
    EXPECT_TRUE(g.closes(watch));

    // The new vault opens with the new master password in another store.
    Vault again(vault_path);
    EXPECT_TRUE(vault::unlock(again, SecretString(std::string_view(MASTER))));
}

// Catches a mode that follows the file while the dialog is open, and other
// vault errors shown as a wrong password or without emptying the row.
TEST(VaultGate, OtherVaultErrorsShowTheirText) {
    struct Case {
        Gate::VaultIs start;
        const char* why;
    } const cases[] = {
        {Gate::VaultIs::Locked, "the file vanished in unlock mode"},
        {Gate::VaultIs::Missing, "a file appeared in create mode"},
    };
    for (const auto& c : cases) {
        Gate g(c.start);
        const auto vault_path = [&] { return g.config->state->store.borrow()->vault.path; }();
        GtkWindow* gate = g.ask_and_show(VaultUnlockReason::StorePasswords);
        ASSERT_NE(gate, nullptr);
        FinalizeWatch watch(gate);
        CoreError expected = CoreError::NoVault();
        if (c.start == Gate::VaultIs::Locked) {
            std::filesystem::remove(vault_path);
        } else {
            std::ofstream(vault_path) << "fremd";
            expected = CoreError::VaultPathExists();
            vault_test::set_row(gate, "unlock-repeat", MASTER);
        }
        vault_test::unlock_through(gate, MASTER);
        EXPECT_EQ(error_text(gate), core_error_display(expected)) << c.why;
        EXPECT_EQ(row_text(gate, "unlock-password"), "") << c.why;
        EXPECT_TRUE(compat::dialog_is_open(gate)) << c.why;
        EXPECT_EQ(g.runs(), 0) << c.why;
        vault_test::click(gate, "dlg-cancel");
        EXPECT_TRUE(g.closes(watch));
    }
}
