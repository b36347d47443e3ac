/*
 * Builds the main window's widget tree, ties it to the application state and carries it through
 * its phases. build_main_window lays out, from outside in: a header, a banner, toasts over the
 * left sidebar, the content and the right tab list in nested paneds, a status bar, and the lock
 * page overlaid on all of it. It then connects state subscriptions, signals and input.
 * present_main_window follows: it moves the record to Shown, keeps it alive until the window is
 * destroyed and sets the first focus. on_state_event rebuilds or re-themes on state changes, and
 * on_close_request tears down sessions and saves settings.
 */
#include "ui/window/main_window.hpp"

#include "ui/buttons.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/terminal/terminal.hpp"
#include "ui/theme_css.hpp"
#include "ui/window/applock.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/keys.hpp"
#include "ui/window/main_window_private.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/tab_model.hpp"
#include "ui/window/tabs.hpp"

#include "core/migrate.hpp"

#include <utility>

namespace window {

namespace {

void show_first_warning(const WindowPtr& w) {
    std::string text;
    {
        // Only the first load warning is shown. The borrow ends with this block, before the banner
        // is touched.
        auto warnings = w->app->load_warnings.borrow();
        if (warnings->empty()) return;
        text = load_warning_display(warnings->front());
    }
    compat::banner_set_title(w->banner.get(), text);
    compat::banner_set_revealed(w->banner.get(), true);
}

}  // namespace

void focus_typing_target(const MainWindow& w) {
    GtkWidget* target = nullptr;
    // A selected tab whose focused pane is missing leaves the target empty, and the focus is then
    // cleared. There is no fallback to the sidebar search in that case.
    if (auto tab = selected_tab(w)) {
        if (auto pane = focused_pane(*tab)) target = GTK_WIDGET(pane->terminal.get());
    } else if (auto sidebar = w.sidebar.get()) {
        GtkWidget* search = GTK_WIDGET(sidebar->search.get());
        if (gtk_widget_get_mapped(search)) target = search;
    }
    if (target) {
        gtk_widget_grab_focus(target);
        return;
    }
    // Cleared by hand: GTK 4.8 leaves the focus on the lock page's entry
    // when the page hides, where keys would go into a hidden password field.
    gtk_root_set_focus(GTK_ROOT(w.window), nullptr);
}

WindowPtr build_main_window(GtkApplication* application, const app::StatePtr& state) {
    // The theme CSS is applied before any widget is created.
    theme_css::apply(*state);

    auto w = std::make_shared<MainWindow>();
    w->app = state;
    w->window = ADW_APPLICATION_WINDOW(adw_application_window_new(application));
    gtk_window_set_title(GTK_WINDOW(w->window), "Travena");
    gtk_window_set_default_size(GTK_WINDOW(w->window), 1280, 800);

    // Settings is held by value, so the store borrow ends at once and the build calls below may
    // borrow the store again.
    const Settings settings = state->store.borrow()->settings;

    w->header = gobj::own<AdwHeaderBar>(adw_header_bar_new());
    w->banner = gobj::Ref<TravenaBanner>::adopt(compat::banner_new(""));
    compat::banner_set_button_label(w->banner.get(), "Schließen");
    // The banner stays hidden until show_first_warning finds a warning.
    compat::banner_set_revealed(w->banner.get(), false);

    w->sync_badge = gobj::own<GtkButton>(gtk_button_new_with_label("● SYNC"));
    gtk_widget_add_css_class(GTK_WIDGET(w->sync_badge.get()), "sync-active-badge");
    gtk_widget_add_css_class(GTK_WIDGET(w->sync_badge.get()), "sync-badge");
    gtk_widget_set_tooltip_text(GTK_WIDGET(w->sync_badge.get()),
                                "Sync-Modus aktiv: Eingaben gehen an alle Terminals dieses Tabs (Klicken zum Beenden)");
    gtk_widget_set_visible(GTK_WIDGET(w->sync_badge.get()), FALSE);

    w->lock_button = gobj::own<GtkButton>(ui::icon_button("changes-prevent-symbolic", "Travena sperren"));
    gtk_widget_set_name(GTK_WIDGET(w->lock_button.get()), "app-lock-btn");

    w->tab_view = gobj::own<AdwTabView>(GTK_WIDGET(adw_tab_view_new()));
    // Its own Ctrl+Tab, Alt+1..9 and the rest would act beside the
    // configured shortcuts and keep those keys from the terminal.
    adw_tab_view_set_shortcuts(w->tab_view.get(), ADW_TAB_VIEW_SHORTCUT_NONE);
    w->tab_bar = gobj::own<AdwTabBar>(GTK_WIDGET(adw_tab_bar_new()));
    adw_tab_bar_set_view(w->tab_bar.get(), w->tab_view.get());
    // With autohide off, the tab bar stays visible even with a single tab.
    adw_tab_bar_set_autohide(w->tab_bar.get(), FALSE);

    w->stack = gobj::own<GtkStack>(gtk_stack_new());
    gtk_widget_set_hexpand(GTK_WIDGET(w->stack.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->stack.get()), TRUE);
    GtkWidget* empty = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), "utilities-terminal-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(empty), "Travena Terminal");
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
                                    "Wähle ein Relais aus der Seitenleiste oder erstelle eine neue Verbindung.");
    gtk_stack_add_named(w->stack.get(), empty, "empty");
    gtk_stack_add_named(w->stack.get(), GTK_WIDGET(w->tab_view.get()), "tabs");
    // The stack starts on the "empty" status page; the "tabs" child holds the tab view.
    gtk_stack_set_visible_child_name(w->stack.get(), "empty");

    w->tab_overlay = gobj::own<GtkOverlay>(gtk_overlay_new());
    gtk_overlay_set_child(w->tab_overlay.get(), GTK_WIDGET(w->stack.get()));

    w->content_box = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_hexpand(GTK_WIDGET(w->content_box.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->content_box.get()), TRUE);

    w->right_list = gobj::own<GtkListBox>(gtk_list_box_new());
    gtk_widget_add_css_class(GTK_WIDGET(w->right_list.get()), "right-tab-list");
    gtk_list_box_set_selection_mode(w->right_list.get(), GTK_SELECTION_NONE);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_widget_add_css_class(scroller, "right-tab-scroller");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), GTK_WIDGET(w->right_list.get()));
    w->right_sidebar = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(GTK_WIDGET(w->right_sidebar.get()), "right-tab-sidebar");
    // The right tab list starts hidden and never gets narrower than RIGHT_LIST_MIN.
    gtk_widget_set_size_request(GTK_WIDGET(w->right_sidebar.get()), RIGHT_LIST_MIN, -1);
    gtk_widget_set_visible(GTK_WIDGET(w->right_sidebar.get()), FALSE);
    gtk_box_append(w->right_sidebar.get(), scroller);

    // The content takes up resizing while the right tab list keeps its width, and neither side may
    // shrink below its size request.
    w->content_paned = gobj::own<GtkPaned>(gtk_paned_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_widget_set_hexpand(GTK_WIDGET(w->content_paned.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->content_paned.get()), TRUE);
    gtk_paned_set_start_child(w->content_paned.get(), GTK_WIDGET(w->content_box.get()));
    gtk_paned_set_resize_start_child(w->content_paned.get(), TRUE);
    gtk_paned_set_shrink_start_child(w->content_paned.get(), FALSE);
    gtk_paned_set_end_child(w->content_paned.get(), GTK_WIDGET(w->right_sidebar.get()));
    gtk_paned_set_resize_end_child(w->content_paned.get(), FALSE);
    gtk_paned_set_shrink_end_child(w->content_paned.get(), FALSE);

    w->sidebar_box = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8));
    gtk_widget_add_css_class(GTK_WIDGET(w->sidebar_box.get()), "sidebar-container");
    gtk_widget_set_size_request(GTK_WIDGET(w->sidebar_box.get()), SIDEBAR_MIN_WIDTH, -1);

    // The left sidebar holds its width and the content pane takes the rest, giving: sidebar, then
    // content, then right tab list.
    w->sidebar_paned = gobj::own<GtkPaned>(gtk_paned_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_widget_set_hexpand(GTK_WIDGET(w->sidebar_paned.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->sidebar_paned.get()), TRUE);
    gtk_paned_set_start_child(w->sidebar_paned.get(), GTK_WIDGET(w->sidebar_box.get()));
    gtk_paned_set_resize_start_child(w->sidebar_paned.get(), FALSE);
    gtk_paned_set_shrink_start_child(w->sidebar_paned.get(), FALSE);
    gtk_paned_set_end_child(w->sidebar_paned.get(), GTK_WIDGET(w->content_paned.get()));
    gtk_paned_set_resize_end_child(w->sidebar_paned.get(), TRUE);
    gtk_paned_set_shrink_end_child(w->sidebar_paned.get(), FALSE);

    w->toasts = gobj::own<AdwToastOverlay>(adw_toast_overlay_new());
    gtk_widget_set_vexpand(GTK_WIDGET(w->toasts.get()), TRUE);
    // Wrapping the whole paned area lets toasts appear over both the sidebar and the content.
    adw_toast_overlay_set_child(w->toasts.get(), GTK_WIDGET(w->sidebar_paned.get()));

    w->statusbar = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12));
    gtk_widget_add_css_class(GTK_WIDGET(w->statusbar.get()), "travena-statusbar");
    gtk_widget_set_name(GTK_WIDGET(w->statusbar.get()), "travena-statusbar");
    gtk_widget_set_visible(GTK_WIDGET(w->statusbar.get()), settings.show_statusbar);
    w->status_left = gobj::own<GtkLabel>(gtk_label_new("Bereit"));
    gtk_widget_set_halign(GTK_WIDGET(w->status_left.get()), GTK_ALIGN_START);
    gtk_widget_set_hexpand(GTK_WIDGET(w->status_left.get()), TRUE);
    gtk_label_set_ellipsize(w->status_left.get(), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(GTK_WIDGET(w->status_left.get()), "dim-label");
    w->status_right = gobj::own<GtkLabel>(gtk_label_new(""));
    gtk_widget_set_halign(GTK_WIDGET(w->status_right.get()), GTK_ALIGN_END);
    gtk_label_set_ellipsize(w->status_right.get(), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(GTK_WIDGET(w->status_right.get()), "dim-label");
    gtk_box_append(w->statusbar.get(), GTK_WIDGET(w->status_left.get()));
    gtk_box_append(w->statusbar.get(), GTK_WIDGET(w->status_right.get()));

    w->root = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->header.get()));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->banner.get()));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->toasts.get()));
    // From top to bottom: header, banner, the toast-wrapped main area, status bar.
    gtk_box_append(w->root.get(), GTK_WIDGET(w->statusbar.get()));

    w->lock_page = applock::build_lock_page();
    GtkWidget* window_overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(window_overlay), GTK_WIDGET(w->root.get()));
    // The lock page is laid over everything only when build_lock_page produced one.
    if (w->lock_page->page) gtk_overlay_add_overlay(GTK_OVERLAY(window_overlay), w->lock_page->page.get());
    adw_application_window_set_content(w->window, window_overlay);

    w->hooks.set(std::make_shared<WindowHooks>(WindowHooks{ask_duplicate_hook, ensure_unlocked_hook}));

    pack_header_buttons(w);
    register_window_actions(w);

    auto sidebar = build_sidebar(w);
    // When build_sidebar gives nothing, nothing is appended, but the empty value is still stored
    // in w->sidebar.
    if (sidebar) gtk_box_append(w->sidebar_box.get(), GTK_WIDGET(sidebar->root.get()));
    w->sidebar.set(sidebar);

    apply_tabbar_position(w);
    apply_chrome_visibility(w, settings);
    update_lock_button(w);
    tab_state_changed(w);

    WeakWindow weak = w;
    // Once the window is gone or its phase has reached Closing, the subscriber adds no toast and
    // returns false.
    app::subscribe_messages(*state, [weak](const std::string& text) {
        auto win = lock(weak);
        if (!win || win->phase >= WindowPhase::Closing) return false;
        adw_toast_overlay_add_toast(win->toasts.get(), markup::toast(text));
        return true;
    });
    app::subscribe_while_alive(state, GTK_WIDGET(w->window), [weak](GtkWidget*, app::StateEvent event) {
        if (auto win = lock(weak)) on_state_event(win, event);
    });

    gobj::connect(w->sidebar_paned.get(), "notify::position",
                  gobj::while_alive(weak,
                                    [](const WindowPtr& win, GObject*, GParamSpec*) { on_sidebar_paned_moved(win); }));
    gobj::connect(w->content_paned.get(), "notify::position",
                  gobj::while_alive(weak,
                                    [](const WindowPtr& win, GObject*, GParamSpec*) { on_content_paned_moved(win); }));
    gobj::connect(w->banner.get(), "button-clicked", gobj::while_alive(weak, [](const WindowPtr& win, TravenaBanner*) {
                      compat::banner_set_revealed(win->banner.get(), false);
                  }));
    connect_tab_signals(w);

    add_input_controllers(w);

    // Returning FALSE lets the close go ahead; the handler only does the teardown.
    gobj::connect(w->window, "close-request", [weak](GtkWindow*) -> gboolean {
        if (auto win = lock(weak)) on_close_request(win);
        return FALSE;
    });
    applock::connect_lock_page(w);

    show_first_warning(w);

    // Saving of positions is switched on only after the stored sidebar width has been applied.
    gtk_paned_set_position(w->sidebar_paned.get(), applied_sidebar_width(settings.sidebar_width));
    w->suppress_position_save = false;

    int lock_state = 0;
    {
        auto store = state->store.borrow();
        lock_state = startup_lock_state(*store);
    }
    // For startup lock state 3, a message is posted from an idle callback that runs after this
    // build has returned. The weak state pointer drops the message if the state is already gone by
    // then.
    if (lock_state == 3) {
        std::weak_ptr<app::AppState> weak_state = state;
        gobj::idle_add([weak_state] {
            if (auto s = weak_state.lock())
                app::show_message(
                    *s, "Startpasswort aktiv, aber kein Tresor vorhanden – bitte in Einstellungen › Sicherheit anlegen");
            return false;
        });
    }
    return w;
}

void present_main_window(const WindowPtr& w, bool smoke) {
    if (smoke) {
        // In smoke mode, the application quits at the first idle after the window is mapped.
        gobj::connect(w->window, "map", [](GtkWidget* widget) {
            auto application = gobj::Ref<GtkApplication>::share(gtk_window_get_application(GTK_WINDOW(widget)));
            gobj::idle_add([application] {
                if (application) g_application_quit(G_APPLICATION(application.get()));
                return false;
            });
        });
    }
    // The window keeps its record alive until it is destroyed.
    auto cell = std::make_shared<WindowPtr>(w);
    gobj::connect(w->window, "destroy", [cell](GtkWidget*) {
        // std::exchange empties the cell, so the record is released and advanced to Destroyed at
        // most once, even if "destroy" fires again.
        if (auto record = std::exchange(*cell, nullptr)) advance_phase(*record, WindowPhase::Destroyed);
    });
    // The record reaches Shown before the window is presented.
    advance_phase(*w, WindowPhase::Shown);
    gtk_window_present(GTK_WINDOW(w->window));
    // GTK 4.8 gives a window shown without a focus widget its first
    // focusable one, the header's sidebar button: the next Space would hide
    // the sidebar and store that.
    focus_typing_target(*w);
}

void on_close_request(const WindowPtr& w) {
    // Closing comes first, so the message subscriber stops adding toasts for the rest of the
    // teardown.
    advance_phase(*w, WindowPhase::Closing);
    hang_up_all_sessions(w);
    // The preferences would go with this window without a close request of
    // their own, and with them their size. A termination signal closes the
    // application this way too.
    if (prefs::prefs_window_for(GTK_WINDOW(w->window))) prefs::close_preferences(*w->app);
    // Settings are saved last, after the preferences have been closed.
    app::save_settings_now(*w->app);
}


void on_state_event(const WindowPtr& w, app::StateEvent event) {
    // Shared by both inventory and settings events: the sidebar is rebuilt when one exists, then
    // the tabs are refreshed.
    auto inventory_changed = [&w] {
        if (auto sidebar = w->sidebar.get()) rebuild_sidebar(sidebar, w);
        tabs::refresh_tabs(w);
    };
    switch (event) {
    case app::StateEvent::InventoryChanged: inventory_changed(); break;
    case app::StateEvent::SettingsChanged: {
        theme_css::apply(*w->app);
        terminal::apply_theme_to_terminals(w->app);
        apply_tabbar_position(w);
        update_header_tooltips(*w);
        // While zen mode is on, the tab chrome is left alone.
        if (!w->zen.get()) {
            // Both from the one setting, so switching the tab list to the
            // right also hides the tab bar, and back.
            // The tab list follows through its visibility and the
            // refresh below.
            set_tab_chrome(*w, tab_chrome_for(w->app->store.borrow()->settings));
        }
        inventory_changed();
        break;
    }
    case app::StateEvent::VaultChanged:
        // Once the vault is no longer open, the askpass helper of the terminals is shut down.
        if (!app::vault_is_open(*w->app)) terminal::shutdown_askpass();
        update_lock_button(w);
        break;
    // A theme change only restyles the window and its terminals; nothing is rebuilt.
    case app::StateEvent::ThemesChanged:
        theme_css::apply(*w->app);
        terminal::apply_theme_to_terminals(w->app);
        break;
    case app::StateEvent::AppLockChanged: applock::apply_lock_state(w); break;
    }
}

}  // namespace window
