// The lock page over a shown main window with two running tabs: what it
// closes and hides on the way in, the unlock typed on it, and where the
// focus goes on the way out.

#include "local_shell.hpp"
#include "real_input.hpp"
#include "screen.hpp"
#include "shell_support.hpp"
#include "support/net_support.hpp"
#include "vte_support.hpp"

#include "core/vault/vault_fixture.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/folder.hpp"
#include "ui/dialogs/folder_credentials.hpp"
#include "ui/prefs/master_password.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/theme_download.hpp"
#include "ui/prefs/user_dialog.hpp"
#include "ui/prefs/users.hpp"
#include "ui/window/applock.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/tab_model.hpp"
#include "ui/window/tabs.hpp"

#include "core/store/credentials.hpp"
#include "core/store/users.hpp"
#include "core/vault/vault.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using shell_test::fresh_config;
using shell_test::run_until;

namespace {

constexpr const char* MASTER = "Haupt-Passwort";

struct LockedWindow {
    net_test::SilentListener listener;
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;
    std::vector<int> events;

    LockedWindow() {
        config = fresh_config();
        {
            auto store = config->state->store.borrow_mut();
            store->folders = {"Server"};
            store->connections = {shell_test::relay("r1", "eins", "Server", "127.0.0.1", listener.port(), "root"),
                                  shell_test::relay("r2", "zwei", "Server", "127.0.0.1", listener.port(), "root")};
            EXPECT_TRUE(vault::create(store->vault, secret(MASTER), fast_settings()));
        }
        w = shell_test::shown_main_window(config->state);
        window::open_connection_in_new_tab(w, "r1");
        window::open_connection_in_new_tab(w, "r2");
        EXPECT_TRUE(run_until([this] { return gtk_widget_get_mapped(terminal(1)); }));
        app::subscribe(*config->state, [this](app::StateEvent e) { events.push_back(static_cast<int>(e)); });
    }
    ~LockedWindow() {
        if (w && w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
    LockedWindow(const LockedWindow&) = delete;
    LockedWindow& operator=(const LockedWindow&) = delete;

    GtkWidget* terminal(std::size_t tab) const {
        auto tabs = w->tabs.get();
        if (tab >= tabs.size()) return nullptr;
        return GTK_WIDGET(tabs[tab]->panes.borrow()->front().second->terminal.get());
    }
    GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(w->window)); }
    bool focus_in_entry() const {
        GtkWidget* f = focus();
        GtkWidget* entry = w->lock_page->entry.get();
        return f && (f == entry || gtk_widget_is_ancestor(f, entry));
    }
    bool page_shown() const { return gtk_widget_get_visible(w->lock_page->page.get()); }
    bool content_sensitive() const { return gtk_widget_get_sensitive(GTK_WIDGET(w->root.get())); }
    GtkWidget* error() const { return w->lock_page->error_label.get(); }
    void type(const char* text) const { gtk_editable_set_text(GTK_EDITABLE(w->lock_page->entry.get()), text); }
    void click_unlock() const {
        g_signal_emit_by_name(shell_test::find_by_name(w->lock_page->page.get(), "app-lock-unlock"), "clicked");
    }
    void press_enter() const { g_signal_emit_by_name(w->lock_page->entry.get(), "activate"); }
};

// Locks with a real click on the header's lock button and unlocks with the
// master password typed as real keys.
void lock_by_click_and_unlock_by_keys(const window::MainWindow& w, const app::AppState& state) {
    GtkWidget* lock_button = GTK_WIDGET(w.lock_button.get());
    ASSERT_TRUE(gtk_widget_get_sensitive(lock_button));
    const auto bounds = screen::screen_bounds(lock_button);
    ASSERT_TRUE(bounds);
    ASSERT_TRUE(real_input::click_at(*bounds));
    ASSERT_TRUE(run_until([&] { return state.locked; }));
    ASSERT_TRUE(real_input::type_line(MASTER));
    ASSERT_TRUE(run_until([&] { return !state.locked; }))
        << gtk_label_get_text(GTK_LABEL(w.lock_page->error_label.get()));
}

}  // namespace

// Catches a lock that leaves a dialog or a popover open over the sessions,
// keeps the content usable or the focus in a terminal; an unlock that needs
// no password, shows the wrong text, or gives the focus back elsewhere than
// to the terminal that had it.
TEST(LockPage, CoversTheWindowAndGivesTheFocusBack) {
    LockedWindow o;
    GtkWidget* second = o.terminal(1);
    gtk_widget_grab_focus(second);
    ASSERT_EQ(o.focus(), second);

    auto* dialog = compat::dialog_new();
    compat::dialog_set_child(dialog, gtk_label_new("offen"));
    gobj::connect(dialog, "map", [](GtkWidget* d) { dialogs::remember_map_time(GTK_WINDOW(d)); });
    compat::dialog_present(GTK_WINDOW(dialog), GTK_WIDGET(o.w->window));
    shell_test::FinalizeWatch dialog_gone(dialog);
    GtkWidget* popover = gtk_popover_new();
    gtk_popover_set_child(GTK_POPOVER(popover), gtk_label_new("Menü"));
    gtk_widget_set_parent(popover, GTK_WIDGET(o.w->status_left.get()));
    gtk_popover_popup(GTK_POPOVER(popover));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) && gtk_widget_get_mapped(popover); }));
    ASSERT_EQ(o.focus(), second);

    ASSERT_TRUE(app_lock_now(o.config->state));
    EXPECT_EQ(o.events, (std::vector<int>{2, 4}));
    EXPECT_TRUE(o.page_shown());
    EXPECT_FALSE(o.content_sensitive());
    EXPECT_FALSE(gtk_widget_get_visible(popover));
    EXPECT_TRUE(o.focus_in_entry());
    EXPECT_TRUE(run_until([&] { return compat::dialogs_of(GTK_WINDOW(o.w->window)).empty(); }));
    EXPECT_TRUE(run_until([&] { return dialog_gone.finalized(); }));

    // Nothing happens for an empty entry.
    o.click_unlock();
    EXPECT_FALSE(gtk_widget_get_visible(o.error()));

    o.type("falsch");
    o.press_enter();
    EXPECT_TRUE(o.page_shown());
    EXPECT_TRUE(gtk_widget_get_visible(o.error()));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(o.error())), "Falsches Master-Passwort. Bitte erneut versuchen.");
    int start = -1;
    int end = -1;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(o.w->lock_page->entry.get()), &start, &end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 6);
    EXPECT_TRUE(o.focus_in_entry());
    EXPECT_TRUE(o.config->state->locked);

    o.type(MASTER);
    o.click_unlock();
    EXPECT_FALSE(o.config->state->locked);
    EXPECT_FALSE(o.page_shown());
    EXPECT_TRUE(o.content_sensitive());
    EXPECT_EQ(o.focus(), second);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(o.w->lock_page->entry.get())), "");
    EXPECT_EQ(o.events, (std::vector<int>{2, 4, 2, 4}));

    // Locked again, the page starts clean.
    ASSERT_TRUE(app_lock_now(o.config->state));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(o.w->lock_page->entry.get())), "");
    EXPECT_FALSE(gtk_widget_get_visible(o.error()));
    // A repeated event with the flag unchanged changes nothing.
    app::emit_state_event(*o.config->state, app::StateEvent::AppLockChanged);
    EXPECT_TRUE(o.page_shown());
    EXPECT_TRUE(o.focus_in_entry());
    gtk_widget_unparent(popover);
}

// Catches focus given back to a widget that is gone, or to nothing, when
// the terminal that had it was closed while the application was locked.
TEST(LockPage, FocusGoesToTheSelectedTabWhenTheOldWidgetIsGone) {
    LockedWindow o;
    GtkWidget* second = o.terminal(1);
    gtk_widget_grab_focus(second);
    ASSERT_TRUE(app_lock_now(o.config->state));
    auto tabs = o.w->tabs.get();
    adw_tab_view_close_page(o.w->tab_view.get(), tabs.at(1)->page.get());
    ASSERT_TRUE(run_until([&] { return o.w->tabs.get().size() == 1; }));
    tabs.clear();
    GtkWidget* first = o.terminal(0);
    ASSERT_TRUE(unlock_app(o.config->state, secret(MASTER)));
    EXPECT_FALSE(o.page_shown());
    EXPECT_EQ(o.focus(), first);
}

// Catches an unlock that gives the focus only to a widget of the tab area:
// the sidebar's search or a row of the right tab list that had it loses it
// to a terminal.
TEST(LockPage, FocusReturnsBesideTheTabArea) {
    LockedWindow o;
    window::toggle_right_tab_list(o.w);
    GtkWidget* row = GTK_WIDGET(gtk_list_box_get_row_at_index(o.w->right_list.get(), 0));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(row); }));
    const std::pair<const char*, GtkWidget*> cases[] = {
        {"sidebar search", GTK_WIDGET(o.w->sidebar.get()->search.get())},
        {"right tab list", row},
    };
    for (const auto& [what, widget] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(gtk_widget_grab_focus(widget));
        ASSERT_TRUE(app_lock_now(o.config->state));
        ASSERT_TRUE(unlock_app(o.config->state, secret(MASTER)));
        GtkWidget* focus = o.focus();
        EXPECT_TRUE(focus && (focus == widget || gtk_widget_is_ancestor(focus, widget)));
    }
}

// Catches an unlock with no tab open that leaves the focus on the header
// button a click gave it to, or on the hidden page's password entry,
// although the sidebar's search is shown; and, with the sidebar hidden, one
// that leaves it there or puts it into the unseen search.
TEST(LockPage, WithoutATabTheFocusGoesToTheShownSearchOrNowhere) {
    struct Case {
        const char* what;
        bool focus_on_lock_button;  // else no widget has the focus
        bool sidebar_shown;
    };
    const Case cases[] = {
        {"lock button, sidebar shown", true, true},
        {"no focus, sidebar shown", false, true},
        {"lock button, sidebar hidden", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = fresh_config();
        ASSERT_TRUE(vault::create(config->state->store.borrow_mut()->vault, secret(MASTER), fast_settings()));
        auto w = shell_test::shown_main_window(config->state);
        if (!c.sidebar_shown) window::toggle_left_sidebar(w);
        GtkRoot* root = GTK_ROOT(w->window);
        if (c.focus_on_lock_button) ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(w->lock_button.get())));
        else gtk_root_set_focus(root, nullptr);
        ASSERT_TRUE(app_lock_now(config->state));
        ASSERT_TRUE(unlock_app(config->state, secret(MASTER)));
        GtkWidget* search = GTK_WIDGET(w->sidebar.get()->search.get());
        GtkWidget* focus = gtk_root_get_focus(root);
        if (c.sidebar_shown) EXPECT_TRUE(focus && (focus == search || gtk_widget_is_ancestor(focus, search)));
        else EXPECT_EQ(focus, nullptr);
        gtk_window_destroy(GTK_WINDOW(w->window));
    }
}

// Catches key presses that reach the window's shortcuts while locked (a
// shortcut could open a dialog or a tab behind the page).
TEST(LockPage, KeysAreNotHandledWhileLocked) {
    LockedWindow o;
    ASSERT_TRUE(app_lock_now(o.config->state));
    int pages = adw_tab_view_get_n_pages(o.w->tab_view.get());
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(o.w->window));
    bool found = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
            gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE) {
            gboolean handled = FALSE;
            // Ctrl+Shift+N, the new-tab shortcut.
            g_signal_emit_by_name(controller, "key-pressed", GDK_KEY_N, 57u,
                                  GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), &handled);
            EXPECT_FALSE(handled);
            found = true;
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    EXPECT_TRUE(found);
    EXPECT_EQ(adw_tab_view_get_n_pages(o.w->tab_view.get()), pages);
    EXPECT_EQ(o.w->chooser.get(), nullptr);
}

// Catches a dialog over the preferences window, a question there or an
// operation waiting behind the vault gate on it that holds that window: the
// lock then destroys the window, which is never disposed, so nothing closes
// the dialog and it stays on screen over the locked application.
TEST(LockPage, LetsGoOfThePreferencesWindowAndWhatIsOpenOverIt) {
    LockedWindow o;
    const app::StatePtr& state = o.config->state;
    {
        auto store = state->store.borrow_mut();
        ASSERT_TRUE(store::save_user(*store, "alice", PasswordChange::set(secret("pw")), ""));
        ASSERT_TRUE(store::save_folder_config(*store, "Server", "root", PasswordChange::set(secret("geheim"))));
    }
    struct Case {
        const char* what;
        bool vault_locked;  // the operation then waits behind the gate
        std::function<void(GtkWindow*)> open;
    };
    const std::vector<Case> cases{
        {"relay dialog", false,
         [&](GtkWindow* p) {
             dialogs::connection::open_connection_dialog(p, state, dialogs::connection::NewRelay{"Server"});
         }},
        {"user dialog", false, [&](GtkWindow* p) { prefs::users::open_user_dialog(p, state, std::nullopt); }},
        {"folder credentials", false,
         [&](GtkWindow* p) { dialogs::folder::open_folder_credentials_dialog(p, state, "Server"); }},
        {"new folder", false, [&](GtkWindow* p) { dialogs::folder::open_new_folder_dialog(p, state, std::nullopt); }},
        {"theme URL", false, [&](GtkWindow* p) { prefs::design::show_theme_url_dialog(p, state, GTK_WIDGET(p)); }},
        {"master password", false, [&](GtkWindow* p) { prefs::build_change_master_dialog(p, state); }},
        {"user delete question", false, [&](GtkWindow* p) { prefs::users::confirm_delete_user(p, state, "alice"); }},
        {"folder delete question", false,
         [&](GtkWindow* p) { dialogs::folder::confirm_delete_folder(p, state, "Server"); }},
        {"user delete behind the gate", true, [&](GtkWindow* p) { prefs::users::delete_user(p, state, "alice"); }},
        {"folder rename behind the gate", true,
         [&](GtkWindow* p) { dialogs::folder::open_rename_folder_dialog(p, state, "Server"); }},
        {"folder delete behind the gate", true,
         [&](GtkWindow* p) { dialogs::folder::confirm_delete_folder(p, state, "Server"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prefs::open_preferences(GTK_WINDOW(o.w->window), state, prefs::PrefsPage::Users);
        AdwPreferencesWindow* prefs = prefs::prefs_window_for(GTK_WINDOW(o.w->window));
        ASSERT_NE(prefs, nullptr);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(prefs)); }));
        if (c.vault_locked) vault::lock(state->store.borrow_mut()->vault);
        c.open(GTK_WINDOW(prefs));
        GtkWindow* dialog = nullptr;
        ASSERT_TRUE(run_until([&] {
            dialog = compat::visible_dialog(GTK_WINDOW(prefs));
            return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
        }));
        if (c.vault_locked) {
            EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(dialog)), "vault-unlock-dialog");
        }
        shell_test::FinalizeWatch prefs_gone(prefs);
        shell_test::FinalizeWatch dialog_gone(dialog);

        ASSERT_TRUE(app_lock_now(state));
        EXPECT_TRUE(run_until([&] { return dialog_gone.finalized(); })) << "the dialog stays";
        EXPECT_TRUE(run_until([&] { return prefs_gone.finalized(); })) << "the preferences window is kept alive";
        ASSERT_TRUE(unlock_app(state, secret(MASTER)));
    }
}

// Catches an unlock that gives the keyboard focus back to the header's lock
// button its click took it to: the next Space typed for the session locks
// again, and the rest of the line lands in the password entry.
TEST(RealKeys, UnlockAfterTheHeaderLockButtonTypesIntoTheSession) {
    shell_test::LocalShell shell;
    auto config = fresh_config();
    {
        auto store = config->state->store.borrow_mut();
        store->folders = {"Server"};
        store->connections = {shell_test::relay("r1", "eins", "Server", "127.0.0.1", 22)};
        ASSERT_TRUE(vault::create(store->vault, secret(MASTER), fast_settings()));
    }
    auto w = shell_test::shown_main_window(config->state);
    window::open_connection_in_new_tab(w, "r1");
    VteTerminal* terminal = window::tab_panes(*w->tabs.get().front()).front()->terminal.get();
    ASSERT_TRUE(vte_test::wait_for_text(terminal, shell_test::LocalShell::PROMPT));
    gtk_widget_grab_focus(GTK_WIDGET(terminal));

    ASSERT_NO_FATAL_FAILURE(lock_by_click_and_unlock_by_keys(*w, *config->state));
    ASSERT_TRUE(real_input::type_line("echo AFTER-$((6*7))-"));
    EXPECT_TRUE(vte_test::wait_for_text(terminal, "AFTER-42-"));
    EXPECT_FALSE(config->state->locked);
    shell_test::close_and_reap(w);
}

// Catches an unlock after the header's lock button that gives the focus back
// to that button or to nothing instead of the sidebar's search that had it:
// the text typed for the search goes elsewhere, and Space locks again.
TEST(RealKeys, UnlockAfterTheHeaderLockButtonTypesIntoTheSidebarSearch) {
    auto config = fresh_config();
    ASSERT_TRUE(vault::create(config->state->store.borrow_mut()->vault, secret(MASTER), fast_settings()));
    auto w = shell_test::shown_main_window(config->state);
    ASSERT_TRUE(shell_test::run_frames(GTK_WIDGET(w->window)));
    GtkWidget* search = GTK_WIDGET(w->sidebar.get()->search.get());
    const auto search_bounds = screen::screen_bounds(search);
    ASSERT_TRUE(search_bounds);
    ASSERT_TRUE(real_input::click_at(*search_bounds));
    ASSERT_TRUE(run_until([&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w->window));
        return focus && gtk_widget_is_ancestor(focus, search);
    }));

    ASSERT_NO_FATAL_FAILURE(lock_by_click_and_unlock_by_keys(*w, *config->state));

    ASSERT_TRUE(real_input::type("c d"));
    EXPECT_TRUE(run_until([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(search)), "c d") == 0; }))
        << "the search holds \"" << gtk_editable_get_text(GTK_EDITABLE(search)) << "\"";
    EXPECT_FALSE(config->state->locked);
    gtk_window_destroy(GTK_WINDOW(w->window));
}
