// The security page and its two dialogs on a real store and a real vault
// file, checked from outside with pykeepass and keepassxc-cli.

#include "shell_support.hpp"

#include "core/vault/vault_fixture.hpp"
#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/compat/rows.hpp"
#include "ui/prefs/security.hpp"

#include "core/migrate.hpp"
#include "core/model/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shell_test;

namespace {

const char* const read_passwords = R"py(
import sys
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password=sys.argv[2])
print(",".join(sorted(e.password or "" for e in kp.entries)))
)py";

std::string passwords_by_pykeepass(const std::filesystem::path& file, const std::string& master, int* status) {
    return run("/usr/bin/python3 -c " + shell_quote(read_passwords) + " " + shell_quote(file) + " " +
                   shell_quote(master) + " 2>&1",
               status);
}

// keepassxc-cli reads the password from standard input; status 0 when it
// opens the file.
int keepassxc_opens(const std::filesystem::path& file, const std::string& master) {
    int status = -1;
    run("printf '%s\\n' " + shell_quote(master) + " | keepassxc-cli ls -q " + shell_quote(file) + " >/dev/null 2>&1",
        &status);
    return status;
}

// The security page inside a shown preferences window, so its buttons have
// a window to present dialogs on.
struct SecurityPage {
    app::StatePtr state;
    AdwPreferencesWindow* window;
    std::shared_ptr<std::vector<std::string>> toast_log = std::make_shared<std::vector<std::string>>();
    std::uint64_t listener = 0;
    std::vector<app::StateEvent> events;

    explicit SecurityPage(app::StatePtr s) : state(std::move(s)) {
        window = ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
        adw_preferences_window_add(window, prefs::build_security_page(state));
        gtk_window_present(GTK_WINDOW(window));
        EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        listener = app::subscribe(*state, [this](app::StateEvent e) { events.push_back(e); });
        app::subscribe_messages(*state, [log = toast_log](const std::string& text) {
            log->push_back(text);
            return true;
        });
    }
    ~SecurityPage() {
        app::unsubscribe(*state, listener);
        gtk_window_destroy(GTK_WINDOW(window));
    }
    GtkWidget* named(const char* name) const { return find_by_name(GTK_WIDGET(window), name); }
    std::string status() const { return adw_action_row_get_subtitle(ADW_ACTION_ROW(named("sec-status"))); }
    std::string toggle_label() const { return gtk_button_get_label(GTK_BUTTON(named("sec-toggle"))); }
    GtkWindow* dialog() const {
        GtkWindow* d = nullptr;
        EXPECT_TRUE(run_until([&] {
            d = compat::visible_dialog(GTK_WINDOW(window));
            return d && gtk_widget_get_mapped(GTK_WIDGET(d));
        }));
        return d;
    }
};

void type_into(GtkWidget* root, const char* name, const char* text) {
    GtkWidget* row = find_by_name(root, name);
    ASSERT_TRUE(row) << name;
    gtk_editable_set_text(GTK_EDITABLE(row), text);
}

std::string row_text(GtkWidget* root, const char* name) { return gtk_editable_get_text(GTK_EDITABLE(find_by_name(root, name))); }

std::string error_text(GtkWidget* dialog, const char* name) {
    GtkWidget* label = find_by_name(dialog, name);
    return gtk_widget_get_visible(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// Takes the weak reference before the action that closes the dialog: a
// finished dialog may be gone by the time the test looks.
bool closed(const gobj::WeakRef<GtkWindow>& weak) {
    return run_until([&] {
        auto d = weak.lock();
        return !d || !compat::dialog_is_open(d.get());
    });
}

// A vault file with cheap key derivation, locked, in the state's store.
void make_vault(const app::StatePtr& state, const std::string& master) {
    auto store = state->store.borrow_mut();
    ASSERT_TRUE(vault::create(store->vault, secret(master), fast_settings()));
    vault::lock(store->vault);
}

}  // namespace

// Catches a status row, toggle or change button that does not follow the
// vault's three states, and a toggle that does not lock an open vault.
TEST(SecurityPage, FollowsTheVaultState) {
    auto config = fresh_config();
    SecurityPage page(config->state);
    EXPECT_EQ(page.status(), "Kein Tresor angelegt");
    EXPECT_EQ(page.toggle_label(), "Tresor anlegen");
    EXPECT_TRUE(gtk_widget_has_css_class(page.named("sec-toggle"), "suggested-action"));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.named("sec-change-master-btn")));
    // The group title carries its "&" as a markup entity.
    EXPECT_TRUE(find_label(GTK_WIDGET(page.window), "Passwort-Schutz (Travena & Tresor)"));

    make_vault(config->state, "master");
    app::emit_state_event(*config->state, app::StateEvent::VaultChanged);
    EXPECT_EQ(page.status(), "Gesperrt – keine Passwörter im Speicher");
    EXPECT_EQ(page.toggle_label(), "Entsperren");
    EXPECT_TRUE(gtk_widget_get_sensitive(page.named("sec-change-master-btn")));

    ASSERT_TRUE(unlock_app(config->state, secret("master")));
    app::emit_state_event(*config->state, app::StateEvent::VaultChanged);
    EXPECT_EQ(page.status(), "Entsperrt – Passwörter sind verfügbar");
    EXPECT_EQ(page.toggle_label(), "Jetzt sperren");
    EXPECT_FALSE(gtk_widget_has_css_class(page.named("sec-toggle"), "suggested-action"));

    g_signal_emit_by_name(page.named("sec-toggle"), "clicked");
    EXPECT_FALSE(vault::is_open(config->state->store.borrow()->vault));
    EXPECT_EQ(page.status(), "Gesperrt – keine Passwörter im Speicher");
}

// Catches a vault path shown as markup: a directory named with "&" or "<"
// would vanish from the row or break it.
TEST(SecurityPage, VaultPathShownLiterally) {
    auto config = fresh_config();
    const std::filesystem::path odd = config->dir.path() / "R&D <tresor>" / "vault.kdbx";
    config->state->store.borrow_mut()->vault.path = odd;
    SecurityPage page(config->state);
    EXPECT_TRUE(find_label(page.named("sec-path"), odd.string())) << "the path is not shown as typed";
}

// Catches a minutes parser that accepts signs, fractions or overflow, or an
// accepted value that does not reach the setting and the idle time-out.
TEST(SecurityPage, AutoLockMinutes) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> minutes;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {" 15 ", 15}, {"0", 0}, {"+5", 5}, {"007", 7}, {"4294967295", 4294967295u},
        {"-1", {}},   {"1.5", {}}, {"abc", {}}, {"", {}}, {"+", {}}, {"-", {}}, {"4294967296", {}},
    };
    auto config = fresh_config();
    SecurityPage page(config->state);
    GtkWidget* row = page.named("pref-autolock");
    GtkWidget* hint = page.named("pref-autolock-hint");
    for (const auto& c : cases) {
        config->state->store.borrow_mut()->settings.vault_timeout_minutes = 42;
        config->state->activity.borrow_mut()->idle_timeout = std::chrono::minutes(42);
        config->state->activity.borrow_mut()->last_activity = app::IdleClock::time_point{};
        gtk_editable_set_text(GTK_EDITABLE(row), c.text);
        g_signal_emit_by_name(row, "apply");
        const auto activity = *config->state->activity.borrow();
        const auto minutes = config->state->store.borrow()->settings.vault_timeout_minutes;
        if (!c.minutes) {
            EXPECT_EQ(minutes, 42u) << c.text;
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(hint)),
                         "Ungültige Minutenzahl: bitte eine ganze Zahl ab 0 eingeben (0 = deaktiviert).")
                << c.text;
            EXPECT_TRUE(gtk_widget_has_css_class(hint, "error")) << c.text;
            EXPECT_TRUE(gtk_widget_has_css_class(row, "error")) << c.text;
            continue;
        }
        EXPECT_EQ(minutes, *c.minutes) << c.text;
        if (*c.minutes == 0) {
            EXPECT_FALSE(activity.idle_timeout) << c.text;
        } else {
            ASSERT_TRUE(activity.idle_timeout) << c.text;
            // The largest count saturates instead of overflowing the clock's
            // nanoseconds.
            const auto expected = *c.minutes == 4294967295u
                                      ? app::IdleClock::duration::max()
                                      : std::chrono::duration_cast<app::IdleClock::duration>(std::chrono::minutes(*c.minutes));
            EXPECT_EQ(*activity.idle_timeout, expected) << c.text;
        }
        EXPECT_GT(activity.last_activity, app::IdleClock::time_point{}) << "countdown not restarted: " << c.text;
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(hint)),
                     "0 = deaktiviert. Sperrt Travena und den Tresor nach dieser Zeit ohne Eingabe.")
            << c.text;
        EXPECT_FALSE(gtk_widget_has_css_class(hint, "error")) << c.text;
        EXPECT_TRUE(gtk_widget_has_css_class(hint, "dim-label")) << c.text;
        EXPECT_FALSE(gtk_widget_has_css_class(row, "error")) << c.text;
    }
}

// Catches a change dialog that checks in the wrong order, empties the
// wrong rows, or re-keys a file the old password no longer opens while
// the new one does not either; the file is checked by both peers.
TEST(SecurityPage, ChangeMasterPassword) {
    auto config = fresh_config();
    make_vault(config->state, "old-master");
    SecurityPage page(config->state);
    g_signal_emit_by_name(page.named("sec-change-master-btn"), "clicked");
    GtkWindow* dialog = page.dialog();
    ASSERT_TRUE(dialog);
    const gobj::WeakRef<GtkWindow> dialog_ref(dialog);
    GtkWidget* d = GTK_WIDGET(dialog);
    GtkWidget* ok = find_by_name(d, "dlg-ok");

    struct Step {
        const char* current;
        const char* fresh;
        const char* repeat;
        const char* error;
        const char* current_after;
    };
    const std::vector<Step> steps = {
        {"", "", "", "Das Master-Passwort darf nicht leer sein.", ""},
        {"x", "", "", "Das neue Passwort darf nicht leer sein.", "x"},
        {"x", "new-master", "new-mastr", "Die Passwörter stimmen nicht überein.", "x"},
        {"wrong", "new-master", "new-master", "Das aktuelle Master-Passwort ist falsch.", ""},
    };
    for (const auto& s : steps) {
        type_into(d, "master-current", s.current);
        type_into(d, "master-new", s.fresh);
        type_into(d, "master-repeat", s.repeat);
        g_signal_emit_by_name(ok, "clicked");
        EXPECT_EQ(error_text(d, "master-error"), s.error);
        EXPECT_EQ(row_text(d, "master-current"), s.current_after) << s.error;
        EXPECT_EQ(row_text(d, "master-new"), s.fresh) << s.error;
    }
    const auto& file = config->state->store.borrow()->vault.path;
    EXPECT_EQ(keepassxc_opens(file, "old-master"), 0);

    page.events.clear();
    type_into(d, "master-current", "old-master");
    type_into(d, "master-new", "new-master");
    type_into(d, "master-repeat", "new-master");
    g_signal_emit_by_name(ok, "clicked");
    EXPECT_TRUE(closed(dialog_ref));
    EXPECT_FALSE(vault::is_open(config->state->store.borrow()->vault)) << "a locked vault must stay locked";
    EXPECT_EQ(page.events, std::vector<app::StateEvent>{app::StateEvent::VaultChanged});
    EXPECT_EQ(*page.toast_log, std::vector<std::string>{"Master-Passwort geändert"});
    EXPECT_EQ(keepassxc_opens(file, "new-master"), 0);
    EXPECT_NE(keepassxc_opens(file, "old-master"), 0);
    int status = -1;
    passwords_by_pykeepass(file, "new-master", &status);
    EXPECT_EQ(status, 0);
}

// Catches a migration that creates no vault, skips the repetition in
// create mode, leaves plaintext behind, or leaves the page's group shown.
TEST(SecurityPage, MigratePlaintextPasswordsIntoNewVault) {
    auto config = fresh_config();
    {
        auto store = config->state->store.borrow_mut();
        for (auto [id, pw] : {std::pair{"r1", "alpha"}, {"r2", "beta"}, {"r3", "gamma"}}) {
            Connection c = relay(id, id, "Server", "h", 22, "root");
            c.password = secret(pw);
            store->connections.push_back(std::move(c));
        }
    }
    SecurityPage page(config->state);
    GtkWidget* group = page.named("sec-migrate-group");
    EXPECT_TRUE(gtk_widget_get_visible(group));

    g_signal_emit_by_name(page.named("sec-migrate-btn"), "clicked");
    GtkWindow* dialog = page.dialog();
    ASSERT_TRUE(dialog);
    const gobj::WeakRef<GtkWindow> dialog_ref(dialog);
    GtkWidget* d = GTK_WIDGET(dialog);
    EXPECT_TRUE(gtk_widget_get_visible(find_by_name(d, "migrate-repeat")));
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(find_by_name(d, "migrate-password"))),
                 "Neues Master-Passwort");

    // Enter in the password row submits at once: the empty repetition differs.
    type_into(d, "migrate-password", "master");
    g_signal_emit_by_name(find_by_name(d, "migrate-password"), "entry-activated");
    EXPECT_EQ(error_text(d, "migrate-error"), "Die Passwörter stimmen nicht überein.");

    page.events.clear();
    type_into(d, "migrate-repeat", "master");
    g_signal_emit_by_name(find_by_name(d, "dlg-ok"), "clicked");
    EXPECT_TRUE(closed(dialog_ref));
    EXPECT_EQ(*page.toast_log, std::vector<std::string>{"3 Passwörter in den Tresor übernommen"});
    EXPECT_EQ(page.events, (std::vector<app::StateEvent>{app::StateEvent::InventoryChanged, app::StateEvent::VaultChanged}));
    EXPECT_FALSE(gtk_widget_get_visible(group));
    EXPECT_FALSE(has_plaintext_passwords(*config->state->store.borrow()));

    int status = -1;
    const auto file = config->state->store.borrow()->vault.path;
    EXPECT_EQ(passwords_by_pykeepass(file, "master", &status), "alpha,beta,gamma\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(keepassxc_opens(file, "master"), 0);
}

// Catches a migration into an existing vault that asks for a repetition or
// accepts a wrong master password.
TEST(SecurityPage, MigrateIntoExistingVault) {
    auto config = fresh_config();
    make_vault(config->state, "master");
    {
        auto store = config->state->store.borrow_mut();
        SshUser u;
        u.username = "deploy";
        u.password = secret("delta");
        store->users.push_back(std::move(u));
    }
    SecurityPage page(config->state);
    g_signal_emit_by_name(page.named("sec-migrate-btn"), "clicked");
    GtkWindow* dialog = page.dialog();
    ASSERT_TRUE(dialog);
    const gobj::WeakRef<GtkWindow> dialog_ref(dialog);
    GtkWidget* d = GTK_WIDGET(dialog);
    EXPECT_FALSE(gtk_widget_get_visible(find_by_name(d, "migrate-repeat")));

    type_into(d, "migrate-password", "wrong");
    g_signal_emit_by_name(find_by_name(d, "dlg-ok"), "clicked");
    EXPECT_EQ(error_text(d, "migrate-error"), "Falsches Master-Passwort. Bitte erneut versuchen.");
    EXPECT_EQ(row_text(d, "migrate-password"), "");

    type_into(d, "migrate-password", "master");
    g_signal_emit_by_name(find_by_name(d, "dlg-ok"), "clicked");
    EXPECT_TRUE(closed(dialog_ref));
    EXPECT_EQ(*page.toast_log, std::vector<std::string>{"1 Passwörter in den Tresor übernommen"});
    int status = -1;
    EXPECT_EQ(passwords_by_pykeepass(config->state->store.borrow()->vault.path, "master", &status), "delta\n");
}

// Catches a dialog that keeps typed passwords in its rows after Cancel.
TEST(SecurityPage, CancelEmptiesPasswordRows) {
    auto config = fresh_config();
    make_vault(config->state, "master");
    SecurityPage page(config->state);
    g_signal_emit_by_name(page.named("sec-change-master-btn"), "clicked");
    GtkWindow* dialog = page.dialog();
    ASSERT_TRUE(dialog);
    const gobj::WeakRef<GtkWindow> dialog_ref(dialog);
    gobj::Ref<GtkWidget> current = gobj::Ref<GtkWidget>::share(find_by_name(GTK_WIDGET(dialog), "master-current"));
    gtk_editable_set_text(GTK_EDITABLE(current.get()), "typed");
    g_signal_emit_by_name(find_by_name(GTK_WIDGET(dialog), "dlg-cancel"), "clicked");
    EXPECT_TRUE(closed(dialog_ref));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(current.get())), "");
}

// Catches a start-password switch that stays on without a vault, or shows
// off after the gate created the vault and turned the setting on.
TEST(SecurityPage, StartPasswordWithoutVaultGoesThroughTheGate) {
    auto config = fresh_config();
    SecurityPage page(config->state);
    GtkWidget* sw = page.named("pref-startup-password");
    const auto active = [&] { return compat::switch_row_get_active(TRAVENA_SWITCH_ROW(sw)); };

    compat::switch_row_set_active(TRAVENA_SWITCH_ROW(sw), true);
    EXPECT_FALSE(active()) << "no vault: the switch goes back at once";
    GtkWindow* gate = page.dialog();
    ASSERT_TRUE(gate);
    gobj::WeakRef<GtkWindow> gate_ref(gate);
    // Dismissed: the switch and the setting stay off.
    g_signal_emit_by_name(find_by_name(GTK_WIDGET(gate), "dlg-cancel"), "clicked");
    EXPECT_TRUE(closed(gate_ref));
    EXPECT_FALSE(active());
    EXPECT_FALSE(config->state->store.borrow()->settings.require_startup_password);

    compat::switch_row_set_active(TRAVENA_SWITCH_ROW(sw), true);
    gate = page.dialog();
    ASSERT_TRUE(gate);
    gate_ref.set(gate);
    std::vector<GtkWidget*> rows;
    find_widget(GTK_WIDGET(gate), [&](GtkWidget* w) {
        if (ADW_IS_PASSWORD_ENTRY_ROW(w)) rows.push_back(w);
        return false;
    });
    ASSERT_EQ(rows.size(), 2u) << "the gate offers to create the vault";
    for (GtkWidget* row : rows) gtk_editable_set_text(GTK_EDITABLE(row), "master");
    g_signal_emit_by_name(find_by_name(GTK_WIDGET(gate), "dlg-ok"), "clicked");
    EXPECT_TRUE(closed(gate_ref));
    EXPECT_TRUE(run_until([&] { return active(); }));
    EXPECT_TRUE(config->state->store.borrow()->settings.require_startup_password);
    EXPECT_EQ(page.status(), "Entsperrt – Passwörter sind verfügbar");

    // Off stores false even with a vault.
    compat::switch_row_set_active(TRAVENA_SWITCH_ROW(sw), false);
    EXPECT_FALSE(config->state->store.borrow()->settings.require_startup_password);
}
