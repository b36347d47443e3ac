// The start-up lock window in front of a vault another program wrote, and
// in front of a legacy start password that becomes the master password of a
// new vault; how it ends the application when it closes without an unlock.

#include "kdbx_peers.hpp"
#include "real_input.hpp"
#include "shell_support.hpp"

#include "ui/entry/entry.hpp"
#include "ui/app/lock.hpp"
#include "ui/lock_window.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"

#include "core/migrate.hpp"
#include "core/store/store.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_fixture.hpp"

#include <adwaita.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using shell_test::find_label;
using shell_test::find_widget;
using shell_test::fresh_config;
using shell_test::run_until;

namespace {

constexpr const char* MASTER = "Haupt-Passwort";
constexpr const char* WRONG_PASSWORD = "Falsches Master-Passwort. Bitte erneut versuchen.";

GtkWindow* window_titled(GtkApplication* application, const char* title) {
    for (GList* l = gtk_application_get_windows(application); l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) return GTK_WINDOW(l->data);
    return nullptr;
}

GtkWidget* button_labelled(GtkWidget* root, const char* label) {
    return find_widget(root, [label](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
    });
}

bool has_focus_within(GtkWindow* window, GtkWidget* widget) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

// The lock window shown by the start of the program, and its parts.
struct Shown {
    GtkWindow* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* unlock = nullptr;
    GtkWidget* error = nullptr;

    explicit Shown(GtkApplication* application) {
        run_until([&] {
            window = window_titled(application, "Travena gesperrt");
            return window && gtk_widget_get_mapped(GTK_WIDGET(window));
        });
        if (!window) return;
        entry = find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return GTK_IS_PASSWORD_ENTRY(w); });
        unlock = button_labelled(GTK_WIDGET(window), "Entsperren");
        error = find_widget(GTK_WIDGET(window), [](GtkWidget* w) {
            return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "error");
        });
    }
    void type(const char* text) const { gtk_editable_set_text(GTK_EDITABLE(entry), text); }
    void click_unlock() const { g_signal_emit_by_name(unlock, "clicked"); }
    void press_enter() const { g_signal_emit_by_name(entry, "activate"); }
    std::string error_text() const { return gtk_label_get_text(GTK_LABEL(error)); }
    bool error_shown() const { return gtk_widget_get_visible(error); }
};

// Checks the state a failed attempt leaves: the message, the window open,
// the typed text selected and the focus in the entry.
void expect_refused(const Shown& lock, const std::string& message) {
    EXPECT_TRUE(lock.error_shown());
    EXPECT_EQ(lock.error_text(), message);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(lock.window)));
    int start = -1;
    int end = -1;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(lock.entry), &start, &end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, static_cast<int>(g_utf8_strlen(gtk_editable_get_text(GTK_EDITABLE(lock.entry)), -1)));
    EXPECT_TRUE(has_focus_within(lock.window, lock.entry));
}

// Runs until the main window is shown and the lock window is gone.
GtkWindow* wait_for_main_window(GtkApplication* application) {
    GtkWindow* main = nullptr;
    run_until([&] {
        main = window_titled(application, "Travena");
        return main && gtk_widget_get_mapped(GTK_WIDGET(main)) && !window_titled(application, "Travena gesperrt");
    });
    return main && gtk_widget_get_mapped(GTK_WIDGET(main)) ? main : nullptr;
}

// Two relays with plain passwords beside a vault whose master password is MASTER; with `start_password`, MASTER
// is also the start password, the trace of a first start killed right after it wrote the new vault.
void plaintext_beside_vault(const std::filesystem::path& dir, bool start_password) {
    Vault empty(dir / "vault.kdbx");
    ASSERT_TRUE(vault::create(empty, secret(MASTER), fast_settings()));
    spit(dir / "settings.json", start_password ? std::string(R"({"require_startup_password": true, "startup_password": ")") +
                                                     MASTER + "\"}"
                                               : std::string(R"({"require_startup_password": true})"));
    spit(dir / "connections.json",
         R"({"version": 2, "groups": ["Server"], "connections": [)"
         R"({"id": "r1", "name": "eins", "group": "Server", "host": "127.0.0.1", "password": "relais-eins"},)"
         R"({"id": "r2", "name": "zwei", "group": "Server", "host": "127.0.0.1", "password": "relais-zwei"}]})");
}

// A first start not yet made: no vault, MASTER as the start password, and a relay, a saved user and a folder
// configuration with plain passwords.
void plaintext_without_vault(const std::filesystem::path& dir) {
    spit(dir / "settings.json", std::string(R"({"require_startup_password": true, "startup_password": ")") + MASTER +
                                    "\"}");
    spit(dir / "connections.json",
         R"({"version": 2, "groups": ["Server"],)"
         R"("users": [{"username": "ops", "password": "benutzer-pw"}],)"
         R"("folder_configs": [{"name": "Server", "user": "ops", "password": "ordner-pw"}],)"
         R"("connections": [{"id": "r1", "name": "eins", "group": "Server", "host": "127.0.0.1",)"
         R"("password": "relais-eins"}]})");
}

// Runs until the main window shows the message of a failed migration.
bool migration_failure_shown(GtkWindow* main) {
    return run_until([&] {
        return find_widget(GTK_WIDGET(main), [](GtkWidget* w) {
                   return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                          std::string_view(gtk_label_get_text(GTK_LABEL(w))).starts_with("Migration fehlgeschlagen: ");
               }) != nullptr;
    });
}

// Starts the program in front of the lock window and opens it with MASTER.
GtkWindow* unlock_at_start(const shell_test::Config& c) {
    app::show_main_or_lock(shell_test::application(), c.state, false);
    Shown lock(shell_test::application());
    if (!lock.window) return nullptr;
    lock.type(MASTER);
    lock.press_enter();
    GtkWindow* main = wait_for_main_window(shell_test::application());
    EXPECT_NE(main, nullptr) << lock.error_text();
    return main;
}

// The releases of keys that reach `window`, seen before any widget: once the
// last typed key's release is there, every key before it has been handled.
class KeyReleases {
public:
    explicit KeyReleases(GtkWidget* window) {
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        gobj::connect(keys, "key-released", [seen = seen_](GtkEventControllerKey*, guint keyval, guint,
                                                           GdkModifierType) { seen->push_back(keyval); });
        gtk_widget_add_controller(window, keys);
    }
    bool seen(guint keyval) const { return std::ranges::find(*seen_, keyval) != seen_->end(); }

private:
    std::shared_ptr<std::vector<guint>> seen_ = std::make_shared<std::vector<guint>>();
};

}  // namespace

// Catches a main window first shown after the start-up unlock with the
// focus on the header's first button: what is typed goes nowhere and Space
// hides the sidebar and stores that, or, with the sidebar hidden by the
// settings, hides the tab bar as well.
TEST(RealKeys, StartupUnlockWithoutATabTypesIntoTheSidebarSearch) {
    for (const bool sidebar_visible : {true, false}) {
        SCOPED_TRACE(sidebar_visible ? "sidebar shown" : "sidebar hidden");
        auto c = fresh_config([&](const std::filesystem::path& dir) {
            Vault vault(dir / "vault.kdbx");
            ASSERT_TRUE(vault::create(vault, secret(MASTER), fast_settings()));
            if (!sidebar_visible) spit(dir / "settings.json", R"({"sidebar_visible": false})");
        });
        app::show_main_or_lock(shell_test::application(), c->state, false);
        Shown lock(shell_test::application());
        ASSERT_NE(lock.window, nullptr);
        ASSERT_TRUE(run_until([&] { return has_focus_within(lock.window, lock.entry); }));
        ASSERT_TRUE(real_input::type_line(MASTER));
        GtkWindow* main = wait_for_main_window(shell_test::application());
        ASSERT_NE(main, nullptr);
        // Drawn, so the X server has mapped it and routes the keys to it.
        ASSERT_TRUE(shell_test::run_frames(GTK_WIDGET(main)));

        auto with_class = [main](const char* name) {
            return find_widget(GTK_WIDGET(main), [name](GtkWidget* w) { return gtk_widget_has_css_class(w, name); });
        };
        GtkWidget* search = with_class("sidebar-search");
        GtkWidget* sidebar = with_class("sidebar-container");
        GtkWidget* tab_bar = find_widget(GTK_WIDGET(main), [](GtkWidget* w) { return ADW_IS_TAB_BAR(w); });
        ASSERT_TRUE(search && sidebar && tab_bar);
        KeyReleases keys(GTK_WIDGET(main));
        ASSERT_TRUE(real_input::type("a b"));
        ASSERT_TRUE(run_until([&] { return keys.seen(GDK_KEY_b); }));

        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(search)), sidebar_visible ? "a b" : "");
        EXPECT_EQ(gtk_widget_get_visible(sidebar), sidebar_visible);
        EXPECT_TRUE(gtk_widget_get_visible(tab_bar));
        EXPECT_EQ(c->state->store.borrow()->settings.sidebar_visible, sidebar_visible);
        gtk_window_destroy(main);
    }
}

// Catches a start that opens the main window past a vault file, a wrong
// password that gets in or shows the wrong text, and a right one that does
// not build the main window, leaves the lock window (or its record) behind
// or emits anything but event 2.
TEST(StartupLockWindow, PeerVaultWrongThenRightPasswordOpensTheMainWindow) {
    auto c = fresh_config([](const std::filesystem::path& dir) {
        auto made = kdbx_peers::make_vault(dir / "vault.kdbx", MASTER);
        ASSERT_EQ(made.status, 0) << made.err;
    });
    std::vector<int> events;
    app::subscribe(*c->state, [&](app::StateEvent e) { events.push_back(static_cast<int>(e)); });

    app::show_main_or_lock(shell_test::application(), c->state, false);
    Shown lock(shell_test::application());
    ASSERT_NE(lock.window, nullptr) << "no lock window in front of the vault";
    ASSERT_TRUE(lock.entry && lock.unlock && lock.error);
    EXPECT_EQ(window_titled(shell_test::application(), "Travena"), nullptr);
    EXPECT_TRUE(run_until([&] { return has_focus_within(lock.window, lock.entry); }));
    shell_test::FinalizeWatch window_gone(lock.window);

    // Nothing happens for an empty entry, by button or by Enter.
    lock.click_unlock();
    lock.press_enter();
    EXPECT_FALSE(lock.error_shown());

    lock.type("falsch");
    lock.click_unlock();
    expect_refused(lock, WRONG_PASSWORD);
    EXPECT_FALSE(vault::is_open(c->state->store.borrow()->vault));
    EXPECT_TRUE(events.empty());

    lock.type(MASTER);
    lock.press_enter();
    GtkWindow* main = wait_for_main_window(shell_test::application());
    ASSERT_NE(main, nullptr) << "no main window after the right password";
    EXPECT_TRUE(vault::is_open(c->state->store.borrow()->vault));
    EXPECT_FALSE(c->state->locked);
    EXPECT_EQ(events, (std::vector<int>{2}));
    EXPECT_TRUE(run_until([&] { return window_gone.finalized(); })) << "the lock window or its record leaks";
    gtk_window_destroy(main);
}

// Catches an auto-lock tick while the start-up lock window is open (the
// timer runs from the state's creation) that locks anything, or that leaves
// the application flagged as locked past the right password: the main window
// would then take no shortcut and never lock itself again. Times are injected.
TEST(StartupLockWindow, TickBeforeTheUnlockLeavesTheApplicationUnlocked) {
    auto c = fresh_config([](const std::filesystem::path& dir) {
        auto made = kdbx_peers::make_vault(dir / "vault.kdbx", MASTER);
        ASSERT_EQ(made.status, 0) << made.err;
        spit(dir / "settings.json", "{\"vault_timeout_minutes\": 1}");
    });
    std::vector<int> events;
    app::subscribe(*c->state, [&](app::StateEvent e) { events.push_back(static_cast<int>(e)); });
    auto vault_open = [&] { return vault::is_open(c->state->store.borrow()->vault); };
    auto last_activity = [&] { return c->state->activity.get().last_activity; };

    app::show_main_or_lock(shell_test::application(), c->state, false);
    Shown lock(shell_test::application());
    ASSERT_NE(lock.window, nullptr);
    auto_lock_tick(c->state, last_activity() + 2min);
    EXPECT_TRUE(events.empty()) << "the tick locked what was never opened";

    lock.type(MASTER);
    lock.press_enter();
    GtkWindow* main = wait_for_main_window(shell_test::application());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(vault_open());
    EXPECT_FALSE(c->state->locked);
    EXPECT_EQ(events, (std::vector<int>{2}));

    // Auto-lock still works in this session.
    auto_lock_tick(c->state, last_activity() + 59s);
    EXPECT_FALSE(c->state->locked);
    auto_lock_tick(c->state, last_activity() + 2min);
    EXPECT_TRUE(c->state->locked);
    EXPECT_FALSE(vault_open());
    EXPECT_EQ(events, (std::vector<int>{2, 2, 4}));
    gtk_window_destroy(main);
}

// Catches a legacy start password that is not turned into the master
// password of a new vault (or leaves plaintext passwords behind), and
// another text that gets in.
TEST(StartupLockWindow, LegacyStartPasswordBecomesTheNewVault) {
    auto c = fresh_config();
    {
        auto store = c->state->store.borrow_mut();
        store->settings.require_startup_password = true;
        store->settings.startup_password = SecretString(std::string_view("alt-start"));
        Connection relay = shell_test::relay("r1", "eins", "Server", "127.0.0.1", 22, "root");
        relay.password = SecretString(std::string_view("relais-pw"));
        store->connections = {relay};
        store->folders = {"Server"};
        ASSERT_TRUE(store::save_settings(*store));
    }
    const auto vault_file = c->config_dir() / "vault.kdbx";

    app::show_main_or_lock(shell_test::application(), c->state, false);
    Shown lock(shell_test::application());
    ASSERT_NE(lock.window, nullptr) << "no lock window for the legacy start password";

    lock.type("alt-start-nicht");
    lock.click_unlock();
    expect_refused(lock, WRONG_PASSWORD);
    EXPECT_FALSE(std::filesystem::exists(vault_file));

    lock.type("alt-start");
    lock.click_unlock();
    GtkWindow* main = wait_for_main_window(shell_test::application());
    ASSERT_NE(main, nullptr);
    {
        auto store = c->state->store.borrow();
        EXPECT_TRUE(store->settings.startup_password.empty());
        EXPECT_FALSE(has_plaintext_passwords(*store));
        EXPECT_FALSE(store->connections.at(0).password_ref.empty());
    }
    auto seen = kdbx_peers::entry_passwords(vault_file, "alt-start");
    ASSERT_TRUE(seen) << "pykeepass cannot open the new vault with the start password";
    EXPECT_NE(std::find(seen->begin(), seen->end(), "relais-pw"), seen->end());
    EXPECT_EQ(slurp(c->config_dir() / "settings.json").find("alt-start"), std::string::npos);
    gtk_window_destroy(main);
}

// Catches a start after a first start that was killed right after it wrote the new vault: the vault opens with
// the former start password, but the relay passwords and the start password stay in plain text for good.
TEST(StartupLockWindow, InterruptedMigrationIsFinishedAtTheNextStart) {
    auto c = fresh_config([](const std::filesystem::path& dir) { plaintext_beside_vault(dir, true); });
    ASSERT_TRUE(has_plaintext_passwords(*c->state->store.borrow()));
    GtkWindow* main = unlock_at_start(*c);
    ASSERT_NE(main, nullptr);

    const std::string settings = slurp(c->config_dir() / "settings.json");
    const std::string connections = slurp(c->config_dir() / "connections.json");
    EXPECT_EQ(settings.find(MASTER), std::string::npos) << settings;
    for (const char* plain : {"relais-eins", "relais-zwei"})
        EXPECT_EQ(connections.find(plain), std::string::npos) << connections;
    Vault on_disk(c->config_dir() / "vault.kdbx");
    ASSERT_TRUE(vault::unlock(on_disk, secret(MASTER)));
    {
        auto store = c->state->store.borrow();
        EXPECT_FALSE(has_plaintext_passwords(*store));
        ASSERT_EQ(store->connections.size(), 2u);
        const std::pair<const char*, const char*> expected[] = {{"r1", "relais-eins"}, {"r2", "relais-zwei"}};
        for (std::size_t i = 0; i < 2; ++i) {
            const Connection& relay = store->connections[i];
            EXPECT_EQ(relay.id, expected[i].first);
            ASSERT_FALSE(relay.password_ref.empty()) << relay.id;
            EXPECT_NE(connections.find(relay.password_ref), std::string::npos) << relay.id;
            EXPECT_EQ(password_of(on_disk, relay.password_ref), expected[i].second);
        }
    }
    gtk_window_destroy(main);
}

// Catches a finishing migration that cannot save and so keeps the right master password out (the program
// unusable until the file is writable), hides why, or loses a password on the way.
TEST(StartupLockWindow, InterruptedMigrationThatCannotSaveStillOpensTheMainWindow) {
    auto c = fresh_config([](const std::filesystem::path& dir) { plaintext_beside_vault(dir, true); });
    const std::string settings_before = slurp(c->config_dir() / "settings.json");
    const std::string connections_before = slurp(c->config_dir() / "connections.json");
    // A regular file where the inventory's directory should be: no save gets through, even as root.
    const auto blocker = c->dir.path() / "kein-verzeichnis";
    spit(blocker, "");
    c->state->store.borrow_mut()->paths.connections_file = blocker / "connections.json";

    GtkWindow* main = unlock_at_start(*c);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(migration_failure_shown(main)) << "no message about the failed migration in the main window";
    {
        auto store = c->state->store.borrow();
        EXPECT_TRUE(vault::is_open(store->vault));
        EXPECT_TRUE(has_plaintext_passwords(*store));
        for (const Connection& relay : store->connections) EXPECT_TRUE(relay.password) << relay.id;
    }
    EXPECT_EQ(slurp(c->config_dir() / "settings.json"), settings_before);
    EXPECT_EQ(slurp(c->config_dir() / "connections.json"), connections_before);
    Vault on_disk(c->config_dir() / "vault.kdbx");
    EXPECT_TRUE(vault::unlock(on_disk, secret(MASTER)));
    gtk_window_destroy(main);
}

// Catches a first start whose migration writes the new vault but cannot save the inventory and then refuses the
// right start password once, loses a password, or leaves a later start plain passwords or doubled vault entries.
TEST(StartupLockWindow, FirstStartMigrationThatCannotSaveOpensTheMainWindowAndFinishesLater) {
    auto c = fresh_config(plaintext_without_vault);
    const auto settings_file = c->config_dir() / "settings.json";
    const auto connections_file = c->config_dir() / "connections.json";
    const auto vault_file = c->config_dir() / "vault.kdbx";
    const std::string settings_before = slurp(settings_file);
    const std::string connections_before = slurp(connections_file);
    // A regular file where the inventory's directory should be: no save gets through, even as root.
    const auto blocker = c->dir.path() / "kein-verzeichnis";
    spit(blocker, "");
    c->state->store.borrow_mut()->paths.connections_file = blocker / "connections.json";

    GtkWindow* main = unlock_at_start(*c);
    ASSERT_NE(main, nullptr) << "the first attempt with the right password was refused";
    EXPECT_TRUE(migration_failure_shown(main)) << "no message about the failed migration in the main window";
    {
        auto store = c->state->store.borrow();
        EXPECT_TRUE(vault::is_open(store->vault));
        EXPECT_TRUE(store->users.at(0).password);
        EXPECT_TRUE(store->folder_configs.at("Server").password);
        EXPECT_TRUE(store->connections.at(0).password);
        EXPECT_EQ(store->settings.startup_password.view(), MASTER);
    }
    EXPECT_EQ(slurp(settings_file), settings_before);
    EXPECT_EQ(slurp(connections_file), connections_before);
    gtk_window_destroy(main);

    // A later start with a writable inventory, from what the files hold.
    auto reopened = store::open_store(config_paths_in(c->config_dir()));
    c->state = app::make_state(std::move(reopened.store), std::move(reopened.warnings));
    main = unlock_at_start(*c);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(has_plaintext_passwords(*c->state->store.borrow()));
    EXPECT_EQ(slurp(settings_file).find(MASTER), std::string::npos);
    const std::string connections = slurp(connections_file);
    auto in_vault = kdbx_peers::entry_passwords(vault_file, MASTER);
    ASSERT_TRUE(in_vault) << "pykeepass cannot open the vault";
    for (const char* plain : {"benutzer-pw", "ordner-pw", "relais-eins"}) {
        EXPECT_EQ(connections.find(plain), std::string::npos) << plain;
        EXPECT_EQ(std::ranges::count(*in_vault, std::string(plain)), 1) << plain;
    }
    gtk_window_destroy(main);
}

// Catches plain passwords that an import or a hand edit brought in moved into the vault at a start without the
// user asking; the security page is where they are offered.
TEST(StartupLockWindow, PlainPasswordsWithoutTheStartTraceAreLeftToTheSecurityPage) {
    auto c = fresh_config([](const std::filesystem::path& dir) { plaintext_beside_vault(dir, false); });
    const std::string connections_before = slurp(c->config_dir() / "connections.json");
    const std::string vault_before = slurp(c->config_dir() / "vault.kdbx");

    GtkWindow* main = unlock_at_start(*c);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(vault::is_open(c->state->store.borrow()->vault));
    EXPECT_TRUE(has_plaintext_passwords(*c->state->store.borrow()));
    EXPECT_EQ(slurp(c->config_dir() / "connections.json"), connections_before);
    EXPECT_TRUE(slurp(c->config_dir() / "vault.kdbx") == vault_before) << "the vault was written";

    prefs::open_preferences(main, c->state, prefs::PrefsPage::Security);
    AdwPreferencesWindow* prefs = nullptr;
    ASSERT_TRUE(run_until([&] {
        prefs = prefs::prefs_window_for(main);
        return prefs && gtk_widget_get_mapped(GTK_WIDGET(prefs));
    }));
    GtkWidget* offer = shell_test::find_by_name(GTK_WIDGET(prefs), "sec-migrate-group");
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(offer));
    gtk_window_destroy(GTK_WINDOW(prefs));
    gtk_window_destroy(main);
}

// Catches a failed migration that is shown as a wrong password or opens
// the main window with the passwords still in plain text.
TEST(StartupLockWindow, FailedMigrationShowsItsCause) {
    auto c = fresh_config();
    {
        auto store = c->state->store.borrow_mut();
        store->settings.require_startup_password = true;
        store->settings.startup_password = SecretString(std::string_view("alt-start"));
    }
    // A directory where the vault's directory should be a regular one: the
    // new vault cannot be written, even as root.
    const auto blocker = c->dir.path() / "kein-verzeichnis";
    spit(blocker, "");
    c->state->store.borrow_mut()->vault.path = blocker / "vault.kdbx";

    auto record = lock_window::build_lock_window(shell_test::application(), c->state, [] {
        ADD_FAILURE() << "unlocked without a vault";
    });
    Shown lock(shell_test::application());
    ASSERT_NE(lock.window, nullptr);
    lock.type("alt-start");
    lock.click_unlock();
    EXPECT_EQ(lock.error_text().rfind("Migration fehlgeschlagen: ", 0), 0u) << lock.error_text();
    expect_refused(lock, lock.error_text());
    EXPECT_FALSE(record->unlocked);
    EXPECT_FALSE(c->state->store.borrow()->settings.startup_password.empty());
    record->unlocked = true;  // lets the test close it without quitting
    gtk_window_destroy(lock.window);
}

// Catches a lock window that lets the application run on (with no window,
// or building the main window) when it is closed without an unlock: by
// Escape, by the window's close button and by "Beenden".
TEST(StartupLockWindow, ClosingWithoutUnlockQuitsTheApplication) {
    enum class Way { Escape, CloseButton, Quit };
    for (Way way : {Way::Escape, Way::CloseButton, Way::Quit}) {
        SCOPED_TRACE(static_cast<int>(way));
        auto c = fresh_config();
        auto application = gobj::Ref<AdwApplication>::adopt(
            adw_application_new("de.morlo7.Travena.LockQuit", G_APPLICATION_NON_UNIQUE));
        bool unlocked = false;
        bool hung = false;
        gobj::connect(application.get(), "activate", [&](GApplication* a) {
            lock_window::build_lock_window(GTK_APPLICATION(a), c->state, [&] { unlocked = true; });
            Shown lock(GTK_APPLICATION(a));
            ASSERT_NE(lock.window, nullptr);
            switch (way) {
            case Way::Escape: {
                GtkWidget* target = GTK_WIDGET(lock.window);
                GListModel* controllers = gtk_widget_observe_controllers(target);
                gboolean handled_any = FALSE;
                for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
                    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
                    if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
                        gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE) {
                        gboolean handled = FALSE;
                        g_signal_emit_by_name(controller, "key-pressed", GDK_KEY_Escape, 9u, GdkModifierType(0),
                                              &handled);
                        handled_any = handled_any || handled;
                    }
                    g_object_unref(controller);
                }
                g_object_unref(controllers);
                EXPECT_TRUE(handled_any);
                break;
            }
            case Way::CloseButton: gtk_window_close(lock.window); break;
            case Way::Quit: g_signal_emit_by_name(button_labelled(GTK_WIDGET(lock.window), "Beenden"), "clicked"); break;
            }
        });
        // Bounds a hang: a lock window that does not quit keeps the loop
        // running until this fires.
        auto limit = gobj::timeout(static_cast<guint>(shell_test::HANG_LIMIT.count()), [&] {
            hung = true;
            g_application_quit(G_APPLICATION(application.get()));
            return false;
        });
        g_application_run(G_APPLICATION(application.get()), 0, nullptr);
        EXPECT_FALSE(hung) << "the application did not quit";
        EXPECT_FALSE(unlocked);
        // "Beenden" ends the run and leaves the window to the process's end.
        while (GList* left = gtk_application_get_windows(GTK_APPLICATION(application.get())))
            gtk_window_destroy(GTK_WINDOW(left->data));
    }
}
