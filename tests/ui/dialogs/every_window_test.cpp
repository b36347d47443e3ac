// Every preferences page and every dialog of the program, opened once on
// screen with names that carry markup characters. A warning or critical the
// toolkit logs on the way (a text with "&" given to a label that reads
// markup, for one) ends the test.
#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/duplicate.hpp"
#include "ui/dialogs/folder.hpp"
#include "ui/dialogs/folder_credentials.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/prefs/master_password.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/theme_download.hpp"
#include "ui/prefs/user_dialog.hpp"
#include "ui/prefs/users.hpp"
#include "ui/window/dnd.hpp"

#include <functional>
#include <set>
#include <string>

using namespace shell_test;

namespace {

// Both names carry "&" and angle brackets, so any of them handed unescaped to a label that reads
// markup makes the toolkit log a warning, which ends the test.
constexpr const char* FOLDER = "R&D <alt>";
constexpr const char* USER = "u&v";

// How much vault each case needs: none at all, one that exists but is locked, or one that is open.
enum class VaultIs { Missing, Locked, Open };

// Builds a fresh configuration whose folders, user and relays all carry markup characters. Locked
// is reached by creating an open vault and then locking it, so the two vault steps must run in
// this order.
std::unique_ptr<Config> config_with_markup_names(VaultIs vault) {
    auto config = fresh_config();
    if (vault != VaultIs::Missing) vault_test::create_open_vault(*config->state, "master");
    if (vault == VaultIs::Locked) vault_test::lock_quietly(*config->state);
    auto store = config->state->store.borrow_mut();
    // The third folder sits under FOLDER and its own segment looks like a tag plus an already
    // escaped entity, so raw and pre-escaped text both reach the folder widgets.
    store->folders = {"Server", FOLDER, std::string(FOLDER) + "/<b>&amp;"};
    store->users = {SshUser{USER, std::nullopt, "", "~/.ssh/id_&"}};
    // r1 uses FOLDER and USER, so the edit, duplicate and delete dialogs for r1 show every
    // marked-up name at once; r2 adds markup in a relay name inside a plain folder.
    Connection c = relay("r1", "a&b <c>", FOLDER, "host&1", 22, USER);
    store->connections = {c, relay("r2", "<i>kursiv</i>", "Server", "127.0.0.1", 2222)};
    return config;
}

// Waits until the dialog on top of `host` is on screen and has drawn.
GtkWindow* shown_dialog(GtkWindow* host) {
    // Returns nullptr when run_until gives up before a dialog is mapped, so callers can assert on
    // it.
    GtkWindow* shown = nullptr;
    if (!run_until([&] {
            shown = compat::visible_dialog(host);
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        }))
        return nullptr;
    // A few drawn frames make the labels lay out and render, which is when markup is parsed and
    // any warning would be logged.
    run_frames(GTK_WIDGET(shown), 3);
    return shown;
}

// Forces the dialog closed and expects it finalized, so nothing from one case is still alive when
// the next case starts.
void close_and_wait(GtkWindow* dialog) {
    // The watch has to exist before the close, or the finalization could be missed.
    FinalizeWatch watch(dialog);
    compat::dialog_force_close(dialog);
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
}

}  // namespace

// Catches a warning from any fatal level being let through: the test below
// relies on the toolkit's markup warnings ending the process.
TEST(EveryWindow, WarningsAreFatal) {
    // g_log_set_always_fatal returns the previous mask; setting it and then restoring that mask
    // only reads the mask in effect.
    const GLogLevelFlags fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
    g_log_set_always_fatal(fatal);
    EXPECT_TRUE(fatal & G_LOG_LEVEL_WARNING);
    EXPECT_TRUE(fatal & G_LOG_LEVEL_CRITICAL);
    // The threadsafe style runs the death statement in a freshly started child process rather than
    // a plain fork of this one, which already runs toolkit threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output; the child only has to die, which it does once the bare
    // "&" in the markup is logged as a warning.
    EXPECT_DEATH(
        {
            GtkWidget* label = gtk_label_new(nullptr);
            g_object_ref_sink(label);
            gtk_label_set_markup(GTK_LABEL(label), "Travena & Tresor");
        },
        "");
}

// Catches texts reaching markup-reading widgets unescaped (or any other
// warning) on the preferences pages and in the shortcut recorder.
TEST(EveryWindow, PreferencesPagesAndSearch) {
    auto config = config_with_markup_names(VaultIs::Open);
    HostWindow host;
    // The window is found through the registry rather than a return value, so the test waits until
    // the registered window is mapped.
    prefs::open_preferences(host.window, config->state, prefs::PrefsPage::Folders);
    AdwPreferencesWindow* prefs = nullptr;
    ASSERT_TRUE(run_until([&] {
        prefs = prefs::prefs_window_for(host.window);
        return prefs && gtk_widget_get_mapped(GTK_WIDGET(prefs));
    }));
    for (const char* page : {"folders", "users", "security", "design", "shortcuts", "about"}) {
        SCOPED_TRACE(page);
        adw_preferences_window_set_visible_page_name(prefs, page);
        // Each page is made visible and drawn a few frames, so its labels are parsed while it is
        // shown.
        EXPECT_TRUE(run_frames(GTK_WIDGET(prefs), 3));
    }

    // A search whose results come from every page: each result names its
    // page and group in plain text, the page title exactly as the switcher
    // shows it, and activating one shows its page.
    GtkWidget* search = find_widget(GTK_WIDGET(prefs), [](GtkWidget* w) { return GTK_IS_SEARCH_ENTRY(w); });
    ASSERT_NE(search, nullptr);

    // The list whose activation the window handles, the toggle whose state
    // it follows.
    auto window_handles = [prefs](GtkWidget* w, const char* signal, GType type) {
        return g_signal_handler_find(w, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                     g_signal_lookup(signal, type), 0, nullptr, nullptr, prefs) != 0;
    };
    GtkWidget* search_button = find_widget(GTK_WIDGET(prefs), [&](GtkWidget* w) {
        // "notify" is looked up on G_TYPE_OBJECT because that is the type that defines the signal.
        return GTK_IS_TOGGLE_BUTTON(w) && window_handles(w, "notify", G_TYPE_OBJECT);
    });
    ASSERT_NE(search_button, nullptr);
    GtkWidget* results = find_widget(GTK_WIDGET(prefs), [&](GtkWidget* w) {
        return GTK_IS_LIST_BOX(w) && window_handles(w, "row-activated", GTK_TYPE_LIST_BOX);
    });
    ASSERT_NE(results, nullptr);
    auto result_rows = [&] {
        std::vector<GtkWidget*> rows;
        // Only action rows count as results; any other child of the list is skipped.
        for (GtkWidget* r = gtk_widget_get_first_child(results); r; r = gtk_widget_get_next_sibling(r))
            if (ADW_IS_ACTION_ROW(r)) rows.push_back(r);
        return rows;
    };
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(search_button), TRUE);
    // A one-letter query gives results from every page, which the set check below relies on.
    gtk_editable_set_text(GTK_EDITABLE(search), "e");
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(results) && !result_rows().empty(); }));
    EXPECT_TRUE(run_frames(GTK_WIDGET(prefs), 3));
    std::set<std::string> pages_found;
    for (GtkWidget* row : result_rows()) {
        // Each result row carries its page under the "page" key.
        auto* page = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), "page"));
        ASSERT_NE(page, nullptr);
        const std::string title = adw_preferences_page_get_title(ADW_PREFERENCES_PAGE(page));
        pages_found.insert(title);
        // What the row shows under its title, markup or not.
        GtkWidget* shown = find_widget(row, [](GtkWidget* w) {
            return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "subtitle");
        });
        ASSERT_NE(shown, nullptr);
        const std::string subtitle = gtk_label_get_text(GTK_LABEL(shown));
        // The subtitle is either the bare page title or the title, an arrow and the group, e.g.
        // "Sicherheit → " followed by the group name.
        EXPECT_TRUE(subtitle == title || subtitle.starts_with(title + " → ")) << subtitle;
    }
    // "Relais & Ordner" holds a bare "&", so this title also proves that page titles reach the
    // rows as plain text.
    EXPECT_EQ(pages_found, (std::set<std::string>{"Relais & Ordner", "User", "Sicherheit", "Terminal", "Shortcuts", "Über"}));
    GtkWidget* first = result_rows().front();
    auto* first_page = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(first), "page"));
    // Showing the about page first makes any change of the visible page the activation's doing
    // whenever the first result belongs to another page.
    adw_preferences_window_set_visible_page_name(prefs, "about");
    g_signal_emit_by_name(results, "row-activated", first);
    EXPECT_EQ(adw_preferences_window_get_visible_page(prefs), ADW_PREFERENCES_PAGE(first_page));

    // The shortcut recorder opens from its page.
    adw_preferences_window_set_visible_page_name(prefs, "shortcuts");
    GtkWidget* shortcut = find_by_name(GTK_WIDGET(prefs), "shortcut-shortcut_split_h");
    ASSERT_NE(shortcut, nullptr);
    g_signal_emit_by_name(shortcut, "clicked");
    // The recorder is a dialog on the preferences window, so that window is the host to look on.
    GtkWindow* recorder = shown_dialog(GTK_WINDOW(prefs));
    ASSERT_NE(recorder, nullptr);
    close_and_wait(recorder);

    // Closing the preferences window must destroy it; the watch checks that it is finalized.
    FinalizeWatch watch(prefs);
    gtk_window_close(GTK_WINDOW(prefs));
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
}

// Catches the same in every dialog, opened on a window with names that
// carry markup characters.
TEST(EveryWindow, Dialogs) {
    using Open = std::function<void(GtkWindow*, const app::StatePtr&)>;
    // Each case pairs a label for the trace, the vault state the dialog needs and the call that
    // opens it on a host.
    struct Case {
        const char* what;
        VaultIs vault;
        Open open;
    };
    namespace conn = dialogs::connection;
    const Case cases[] = {
        {"new relay", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { conn::open_connection_dialog(h, s, conn::NewRelay{FOLDER}); }},
        {"edit relay", VaultIs::Locked,
         [](GtkWindow* h, const app::StatePtr& s) { conn::open_connection_dialog(h, s, conn::EditRelay{"r1"}); }},
        {"duplicate relay", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { conn::open_connection_dialog(h, s, conn::DuplicateRelay{"r1"}); }},
        {"delete relay", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { window::confirm_delete_relay(GTK_WIDGET(h), s, "r1"); }},
        {"new folder", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { dialogs::folder::open_new_folder_dialog(h, s, FOLDER); }},
        {"rename folder", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { dialogs::folder::open_rename_folder_dialog(h, s, FOLDER); }},
        {"delete folder", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { dialogs::folder::confirm_delete_folder(h, s, FOLDER); }},
        {"folder credentials", VaultIs::Locked,
         [](GtkWindow* h, const app::StatePtr& s) { dialogs::folder::open_folder_credentials_dialog(h, s, FOLDER); }},
        {"new user", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { prefs::users::open_user_dialog(h, s, std::nullopt); }},
        {"edit user", VaultIs::Open, [](GtkWindow* h, const app::StatePtr& s) { prefs::users::open_user_dialog(h, s, USER); }},
        {"delete user", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { prefs::users::confirm_delete_user(h, s, USER); }},
        {"vault gate, unlock", VaultIs::Locked,
         [](GtkWindow* h, const app::StatePtr& s) {
             // The continuation does nothing; only the gate's dialog is under test.
             dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(h), s, VaultUnlockReason::OpenRelay, [] {});
         }},
        {"vault gate, create", VaultIs::Missing,
         [](GtkWindow* h, const app::StatePtr& s) {
             dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(h), s, VaultUnlockReason::StorePasswords, [] {});
         }},
        {"change master password", VaultIs::Open, &prefs::build_change_master_dialog},
        {"migration, create", VaultIs::Missing, &prefs::build_migrate_dialog},
        {"migration, unlock", VaultIs::Locked, &prefs::build_migrate_dialog},
        {"theme download", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr& s) { prefs::design::show_theme_url_dialog(h, s, GTK_WIDGET(h)); }},
        {"already open", VaultIs::Open,
         [](GtkWindow* h, const app::StatePtr&) { dialogs::duplicate::ask_open_duplicate(h, "a&b <c>", [](bool) {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh configuration and host window per case keep stored data and open dialogs from
        // carrying over between cases.
        auto config = config_with_markup_names(c.vault);
        HostWindow host;
        c.open(host.window, config->state);
        GtkWindow* dialog = shown_dialog(host.window);
        ASSERT_NE(dialog, nullptr);
        // Each dialog is closed and finalized before its host window leaves scope at the end of
        // the iteration.
        close_and_wait(dialog);
    }
}
