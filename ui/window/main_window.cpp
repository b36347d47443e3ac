#include "ui/window/main_window.hpp"

#include "ui/markup.hpp"
#include "ui/theme_css.hpp"

#include "core/icons.hpp"
#include "core/migrate.hpp"
#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <tuple>

namespace window {

namespace {

constexpr int SIDEBAR_MIN_WIDTH = 180;
constexpr int CONTENT_MIN_WIDTH_FOR_RIGHT_LIST = 401;
constexpr int RIGHT_LIST_MIN = 150;
constexpr int RIGHT_LIST_MAX = 600;

template <typename T>
gobj::Ref<T> own(GtkWidget* widget) {
    return gobj::Ref<T>::share(reinterpret_cast<T*>(widget));
}

template <typename F, typename... A>
auto with_window_impl(const WeakWindow& weak, F body, std::tuple<const WindowPtr&, A...>*) {
    return [weak, body = std::move(body)](A... args) {
        if (auto w = lock(weak)) body(w, args...);
    };
}

// A signal handler that runs its body only while the window exists; the body
// takes the window record and then the signal's own arguments.
template <typename F>
auto with_window(const WeakWindow& weak, F body) {
    using Args = typename gobj::detail::Signature<F>::Args;
    return with_window_impl(weak, std::move(body), static_cast<Args*>(nullptr));
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(b, tooltip);
    return b;
}

std::shared_ptr<TerminalTab> tab_for_page(const MainWindow& w, AdwTabPage* page) {
    if (!page) return nullptr;
    for (const auto& tab : *w.tabs.borrow())
        if (tab_page(*tab) == page) return tab;
    return nullptr;
}

void on_header_split(const WindowPtr& w, int orientation) {
    AdwTabPage* page = adw_tab_view_get_selected_page(w->tab_view.get());
    auto tab = tab_for_page(*w, page);
    if (tab && tab_has_focused_pane(*tab)) {
        split::split_focused_pane_same_connection(w, orientation);
        return;
    }
    bool stacked = orientation == 1;
    chooser::show_server_chooser(w, [w, stacked](std::string relay_id) {
        split::open_connection_split_or_tab(w, relay_id, stacked);
    });
}

void pack_header_buttons(const WindowPtr& w) {
    WeakWindow weak = w;
    auto* header = w->header.get();

    GtkWidget* sidebar_toggle = icon_button("sidebar-show-symbolic", "Seitenleiste ein-/ausblenden (F9)");
    gobj::connect(sidebar_toggle, "clicked", with_window(weak, [](const WindowPtr& win, GtkButton*) {
                      toggle_left_sidebar(win);
                  }));
    GtkWidget* split_h = icon_button("view-split-horizontal-symbolic", "Horizontal teilen (Ctrl+Shift+E)");
    gobj::connect(split_h, "clicked",
                  with_window(weak, [](const WindowPtr& win, GtkButton*) { on_header_split(win, 0); }));
    GtkWidget* split_v = icon_button("view-split-vertical-symbolic", "Vertikal teilen (Ctrl+Shift+O)");
    gobj::connect(split_v, "clicked",
                  with_window(weak, [](const WindowPtr& win, GtkButton*) { on_header_split(win, 1); }));
    GtkWidget* grid = icon_button("view-split-grid-symbolic", "2x2 Raster teilen");
    gobj::connect(grid, "clicked", with_window(weak, [](const WindowPtr& win, GtkButton*) { split::split_grid(win); }));
    GtkWidget* manage = icon_button("list-add-symbolic", "Relais verwalten");
    gobj::connect(manage, "clicked", with_window(weak, [](const WindowPtr& win, GtkButton*) {
                      open_preferences(GTK_WINDOW(win->window), win->app, 0);
                  }));
    gobj::connect(w->sync_badge.get(), "clicked",
                  with_window(weak, [](const WindowPtr& win, GtkButton*) { toggle_sync_input(win); }));

    GtkWidget* prefs = icon_button("preferences-system-symbolic", "Einstellungen");
    gobj::connect(prefs, "clicked", with_window(weak, [](const WindowPtr& win, GtkButton*) {
                      open_preferences(GTK_WINDOW(win->window), win->app, 0);
                  }));
    gobj::connect(w->lock_button.get(), "clicked",
                  with_window(weak, [](const WindowPtr& win, GtkButton*) { app_lock_now(win->app); }));
    GtkWidget* right_toggle = icon_button("sidebar-show-right-symbolic", "Rechte Tab-Seitenleiste ein-/ausblenden");
    gobj::connect(right_toggle, "clicked", with_window(weak, [](const WindowPtr& win, GtkButton*) {
                      toggle_right_tab_list(win);
                  }));

    for (GtkWidget* b : {sidebar_toggle, split_h, split_v, grid, manage, GTK_WIDGET(w->sync_badge.get())})
        adw_header_bar_pack_start(header, b);
    for (GtkWidget* b : {prefs, GTK_WIDGET(w->lock_button.get()), right_toggle}) adw_header_bar_pack_end(header, b);
}

void on_sidebar_paned_moved(const WindowPtr& w) {
    if (w->suppress_position_save) return;
    int p = gtk_paned_get_position(w->sidebar_paned.get());
    if (p < SIDEBAR_MIN_WIDTH || !gtk_widget_get_visible(GTK_WIDGET(w->sidebar_box.get()))) return;
    bool changed = false;
    {
        auto store = w->app->store.borrow_mut();
        if (store->settings.sidebar_width != static_cast<std::uint32_t>(p)) {
            store->settings.sidebar_width = static_cast<std::uint32_t>(p);
            changed = true;
        }
    }
    if (changed) app::schedule_settings_save(w->app);
}

void on_content_paned_moved(const WindowPtr& w) {
    // GtkPaned places a divider nobody has set on its first layout, a frame
    // before the remembered width is applied; that placement is no choice of
    // the user and must not overwrite the remembered width.
    gboolean position_set = FALSE;
    g_object_get(w->content_paned.get(), "position-set", &position_set, nullptr);
    if (w->suppress_position_save || !position_set) return;
    int width = gtk_widget_get_width(GTK_WIDGET(w->content_paned.get()));
    int p = gtk_paned_get_position(w->content_paned.get());
    if (width < CONTENT_MIN_WIDTH_FOR_RIGHT_LIST) return;
    int r = width - p;
    if (!gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get())) || r < RIGHT_LIST_MIN || r > RIGHT_LIST_MAX)
        return;
    bool changed = false;
    {
        auto store = w->app->store.borrow_mut();
        if (store->settings.right_sidebar_width != static_cast<std::uint32_t>(r)) {
            store->settings.right_sidebar_width = static_cast<std::uint32_t>(r);
            changed = true;
        }
    }
    if (changed) app::schedule_settings_save(w->app);
}

// Lets the right tab list take its remembered width once the paned has one,
// which is only known after the first layout.
void set_sidebar_position_next_frame(const WindowPtr& w, std::uint32_t right_width) {
    struct Tick {
        WeakWindow weak;
        int right_width;
    };
    auto* tick = new Tick{w, static_cast<int>(right_width)};
    gtk_widget_add_tick_callback(
        GTK_WIDGET(w->content_paned.get()),
        [](GtkWidget* paned, GdkFrameClock*, gpointer data) -> gboolean {
            auto* t = static_cast<Tick*>(data);
            auto win = lock(t->weak);
            if (!win) return G_SOURCE_REMOVE;
            int width = gtk_widget_get_width(paned);
            if (width <= 0) return G_SOURCE_CONTINUE;
            bool previous = win->suppress_position_save;
            win->suppress_position_save = true;
            gtk_paned_set_position(GTK_PANED(paned), width - t->right_width);
            win->suppress_position_save = previous;
            return G_SOURCE_REMOVE;
        },
        tick, [](gpointer data) { delete static_cast<Tick*>(data); });
}

bool vault_is_open(app::AppState& state) {
    auto store = state.store.borrow();
    return vault::is_open(store->vault);
}

void show_first_warning(const WindowPtr& w) {
    std::string text;
    {
        auto warnings = w->app->load_warnings.borrow();
        if (warnings->empty()) return;
        text = load_warning_display(warnings->front());
    }
    compat::banner_set_title(w->banner.get(), text);
    compat::banner_set_revealed(w->banner.get(), true);
}

void add_input_controllers(const WindowPtr& w) {
    WeakWindow weak = w;
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gobj::connect(keys, "key-pressed",
                  [weak](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state) -> gboolean {
                      auto win = lock(weak);
                      if (!win || win->app->locked) return FALSE;
                      app::stamp_activity(*win->app);
                      auto mods = GdkModifierType(state & GDK_MODIFIER_MASK);
                      return on_key_pressed(win, keyval, mods) ? TRUE : FALSE;
                  });
    gtk_widget_add_controller(GTK_WIDGET(w->window), keys);

    auto stamp = [weak] {
        if (auto win = lock(weak)) app::stamp_activity(*win->app);
    };
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    gobj::connect(click, "pressed", [stamp](GtkGestureClick*, int, double, double) { stamp(); });
    gtk_widget_add_controller(GTK_WIDGET(w->window), GTK_EVENT_CONTROLLER(click));

    GtkEventController* motion = gtk_event_controller_motion_new();
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    gobj::connect(motion, "motion", [stamp](GtkEventControllerMotion*, double, double) { stamp(); });
    gtk_widget_add_controller(GTK_WIDGET(w->window), motion);

    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
    gobj::connect(scroll, "scroll", [stamp](GtkEventControllerScroll*, double, double) -> gboolean {
        stamp();
        return FALSE;
    });
    gtk_widget_add_controller(GTK_WIDGET(w->window), scroll);
}

}  // namespace

WindowPtr lock(const WeakWindow& weak) {
    auto w = weak.lock();
    if (!w || w->destroyed) return nullptr;
    return w;
}

WindowPtr build_main_window(GtkApplication* application, const app::StatePtr& state) {
    theme_css::apply(*state);

    auto w = std::make_shared<MainWindow>();
    w->app = state;
    w->window = ADW_APPLICATION_WINDOW(adw_application_window_new(application));
    gtk_window_set_title(GTK_WINDOW(w->window), "Travena");
    gtk_window_set_default_size(GTK_WINDOW(w->window), 1280, 800);

    const Settings settings = state->store.borrow()->settings;

    w->header = own<AdwHeaderBar>(adw_header_bar_new());
    w->banner = gobj::Ref<TravenaBanner>::adopt(compat::banner_new(""));
    compat::banner_set_button_label(w->banner.get(), "Schließen");
    compat::banner_set_revealed(w->banner.get(), false);

    w->sync_badge = own<GtkButton>(gtk_button_new_with_label("● SYNC"));
    gtk_widget_add_css_class(GTK_WIDGET(w->sync_badge.get()), "sync-active-badge");
    gtk_widget_add_css_class(GTK_WIDGET(w->sync_badge.get()), "sync-badge");
    gtk_widget_set_tooltip_text(GTK_WIDGET(w->sync_badge.get()),
                                "Sync-Modus aktiv: Eingaben gehen an alle Terminals dieses Tabs (Klicken zum Beenden)");
    gtk_widget_set_visible(GTK_WIDGET(w->sync_badge.get()), FALSE);

    w->lock_button = own<GtkButton>(gtk_button_new_from_icon_name("changes-prevent-symbolic"));
    gtk_widget_set_name(GTK_WIDGET(w->lock_button.get()), "app-lock-btn");

    w->tab_view = own<AdwTabView>(GTK_WIDGET(adw_tab_view_new()));
    w->tab_bar = own<AdwTabBar>(GTK_WIDGET(adw_tab_bar_new()));
    adw_tab_bar_set_view(w->tab_bar.get(), w->tab_view.get());
    adw_tab_bar_set_autohide(w->tab_bar.get(), FALSE);

    w->stack = own<GtkStack>(gtk_stack_new());
    gtk_widget_set_hexpand(GTK_WIDGET(w->stack.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->stack.get()), TRUE);
    GtkWidget* empty = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), "utilities-terminal-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(empty), "Travena Terminal");
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
                                    "Wähle ein Relais aus der Seitenleiste oder erstelle eine neue Verbindung.");
    gtk_stack_add_named(w->stack.get(), empty, "empty");
    gtk_stack_add_named(w->stack.get(), GTK_WIDGET(w->tab_view.get()), "tabs");
    gtk_stack_set_visible_child_name(w->stack.get(), "empty");

    w->tab_overlay = own<GtkOverlay>(gtk_overlay_new());
    gtk_overlay_set_child(w->tab_overlay.get(), GTK_WIDGET(w->stack.get()));

    w->content_box = own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_hexpand(GTK_WIDGET(w->content_box.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->content_box.get()), TRUE);

    w->right_list = own<GtkListBox>(gtk_list_box_new());
    gtk_widget_add_css_class(GTK_WIDGET(w->right_list.get()), "right-tab-list");
    gtk_list_box_set_selection_mode(w->right_list.get(), GTK_SELECTION_NONE);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_widget_add_css_class(scroller, "right-tab-scroller");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), GTK_WIDGET(w->right_list.get()));
    w->right_sidebar = own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(GTK_WIDGET(w->right_sidebar.get()), "right-tab-sidebar");
    gtk_widget_set_size_request(GTK_WIDGET(w->right_sidebar.get()), RIGHT_LIST_MIN, -1);
    gtk_widget_set_visible(GTK_WIDGET(w->right_sidebar.get()), FALSE);
    gtk_box_append(w->right_sidebar.get(), scroller);

    w->content_paned = own<GtkPaned>(gtk_paned_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_widget_set_hexpand(GTK_WIDGET(w->content_paned.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->content_paned.get()), TRUE);
    gtk_paned_set_start_child(w->content_paned.get(), GTK_WIDGET(w->content_box.get()));
    gtk_paned_set_resize_start_child(w->content_paned.get(), TRUE);
    gtk_paned_set_shrink_start_child(w->content_paned.get(), FALSE);
    gtk_paned_set_end_child(w->content_paned.get(), GTK_WIDGET(w->right_sidebar.get()));
    gtk_paned_set_resize_end_child(w->content_paned.get(), FALSE);
    gtk_paned_set_shrink_end_child(w->content_paned.get(), FALSE);

    w->sidebar_box = own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8));
    gtk_widget_add_css_class(GTK_WIDGET(w->sidebar_box.get()), "sidebar-container");
    gtk_widget_set_size_request(GTK_WIDGET(w->sidebar_box.get()), SIDEBAR_MIN_WIDTH, -1);

    w->sidebar_paned = own<GtkPaned>(gtk_paned_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_widget_set_hexpand(GTK_WIDGET(w->sidebar_paned.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->sidebar_paned.get()), TRUE);
    gtk_paned_set_start_child(w->sidebar_paned.get(), GTK_WIDGET(w->sidebar_box.get()));
    gtk_paned_set_resize_start_child(w->sidebar_paned.get(), FALSE);
    gtk_paned_set_shrink_start_child(w->sidebar_paned.get(), FALSE);
    gtk_paned_set_end_child(w->sidebar_paned.get(), GTK_WIDGET(w->content_paned.get()));
    gtk_paned_set_resize_end_child(w->sidebar_paned.get(), TRUE);
    gtk_paned_set_shrink_end_child(w->sidebar_paned.get(), FALSE);

    w->toasts = own<AdwToastOverlay>(adw_toast_overlay_new());
    gtk_widget_set_vexpand(GTK_WIDGET(w->toasts.get()), TRUE);
    adw_toast_overlay_set_child(w->toasts.get(), GTK_WIDGET(w->sidebar_paned.get()));

    w->statusbar = own<GtkBox>(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12));
    gtk_widget_add_css_class(GTK_WIDGET(w->statusbar.get()), "travena-statusbar");
    gtk_widget_set_name(GTK_WIDGET(w->statusbar.get()), "travena-statusbar");
    gtk_widget_set_visible(GTK_WIDGET(w->statusbar.get()), settings.show_statusbar);
    w->status_left = own<GtkLabel>(gtk_label_new("Bereit"));
    gtk_widget_set_halign(GTK_WIDGET(w->status_left.get()), GTK_ALIGN_START);
    gtk_widget_set_hexpand(GTK_WIDGET(w->status_left.get()), TRUE);
    gtk_label_set_ellipsize(w->status_left.get(), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(GTK_WIDGET(w->status_left.get()), "dim-label");
    w->status_right = own<GtkLabel>(gtk_label_new(""));
    gtk_widget_set_halign(GTK_WIDGET(w->status_right.get()), GTK_ALIGN_END);
    gtk_label_set_ellipsize(w->status_right.get(), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(GTK_WIDGET(w->status_right.get()), "dim-label");
    gtk_box_append(w->statusbar.get(), GTK_WIDGET(w->status_left.get()));
    gtk_box_append(w->statusbar.get(), GTK_WIDGET(w->status_right.get()));

    w->root = own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->header.get()));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->banner.get()));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->toasts.get()));
    gtk_box_append(w->root.get(), GTK_WIDGET(w->statusbar.get()));

    w->lock_page = applock::build_lock_page();
    GtkWidget* window_overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(window_overlay), GTK_WIDGET(w->root.get()));
    if (w->lock_page.page) gtk_overlay_add_overlay(GTK_OVERLAY(window_overlay), w->lock_page.page.get());
    adw_application_window_set_content(w->window, window_overlay);

    w->hooks.set(std::make_shared<WindowHooks>(WindowHooks{
        [](const WindowPtr& win, std::string relay_name, std::function<void(bool)> answer) {
            dialogs::duplicate::ask_open_duplicate(GTK_WINDOW(win->window), std::move(relay_name), std::move(answer));
        },
        [](const WindowPtr& win, VaultUnlockReason reason, std::function<void()> operation) {
            dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(win->window), win->app, reason,
                                                         std::move(operation));
        }}));

    pack_header_buttons(w);
    register_window_actions(w);

    auto sidebar = build_sidebar(w);
    if (sidebar) gtk_box_append(w->sidebar_box.get(), sidebar_widget(*sidebar));
    w->sidebar.set(sidebar);

    apply_tabbar_position(w);
    apply_chrome_visibility(w, settings);
    update_lock_button(w);
    update_status_line(w);

    WeakWindow weak = w;
    app::subscribe_messages(*state, [weak](const std::string& text) {
        auto win = lock(weak);
        if (!win || win->closing) return false;
        adw_toast_overlay_add_toast(win->toasts.get(), markup::toast(text));
        return true;
    });
    app::subscribe(*state, [weak](app::StateEvent event) {
        if (auto win = lock(weak)) on_state_event(win, event);
    });

    gobj::connect(w->sidebar_paned.get(), "notify::position",
                  with_window(weak, [](const WindowPtr& win, GObject*, GParamSpec*) { on_sidebar_paned_moved(win); }));
    gobj::connect(w->content_paned.get(), "notify::position",
                  with_window(weak, [](const WindowPtr& win, GObject*, GParamSpec*) { on_content_paned_moved(win); }));
    gobj::connect(w->banner.get(), "button-clicked", with_window(weak, [](const WindowPtr& win, TravenaBanner*) {
                      compat::banner_set_revealed(win->banner.get(), false);
                  }));
    connect_tab_signals(w);

    add_input_controllers(w);

    gobj::connect(w->window, "close-request", [weak](GtkWindow*) -> gboolean {
        if (auto win = lock(weak)) on_close_request(win);
        return FALSE;
    });
    applock::connect_lock_page(w);

    show_first_warning(w);

    gtk_paned_set_position(w->sidebar_paned.get(), static_cast<int>(settings.sidebar_width));
    w->suppress_position_save = false;

    int lock_state = 0;
    {
        auto store = state->store.borrow();
        lock_state = startup_lock_state(*store);
    }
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
        if (auto record = std::exchange(*cell, nullptr)) record->destroyed = true;
    });
    gtk_window_present(GTK_WINDOW(w->window));
}

void on_close_request(const WindowPtr& w) {
    w->closing = true;
    hang_up_all_sessions(w);
    app::save_settings_now(*w->app);
}

void apply_chrome_visibility(const WindowPtr& w, const Settings& settings) {
    gtk_widget_set_visible(GTK_WIDGET(w->sidebar_box.get()), settings.sidebar_visible);
    gtk_widget_set_visible(GTK_WIDGET(w->tab_bar.get()), !settings.tabs_sidebar_right);
    gtk_widget_set_visible(GTK_WIDGET(w->right_sidebar.get()), settings.tabs_sidebar_right);
    set_sidebar_position_next_frame(w, settings.right_sidebar_width);
}

void toggle_left_sidebar(const WindowPtr& w) {
    auto* sidebar = GTK_WIDGET(w->sidebar_box.get());
    auto* tab_bar = GTK_WIDGET(w->tab_bar.get());
    auto* right = GTK_WIDGET(w->right_sidebar.get());
    bool s = gtk_widget_get_visible(sidebar);
    bool t = gtk_widget_get_visible(tab_bar) || gtk_widget_get_visible(right);
    bool sidebar_visible = false;
    bool tabs_right = w->app->store.borrow()->settings.tabs_sidebar_right;
    if (s && t) {
        gtk_widget_set_visible(sidebar, FALSE);
    } else if (!s && t) {
        gtk_widget_set_visible(tab_bar, FALSE);
        gtk_widget_set_visible(right, FALSE);
    } else {
        gtk_widget_set_visible(sidebar, TRUE);
        sidebar_visible = true;
        gtk_widget_set_visible(tabs_right ? right : tab_bar, TRUE);
    }
    w->app->store.borrow_mut()->settings.sidebar_visible = sidebar_visible;
    app::schedule_settings_save(w->app);
}

void toggle_right_tab_list(const WindowPtr& w) {
    bool r = gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get()));
    gtk_widget_set_visible(GTK_WIDGET(w->right_sidebar.get()), !r);
    gtk_widget_set_visible(GTK_WIDGET(w->tab_bar.get()), r);
    w->app->store.borrow_mut()->settings.tabs_sidebar_right = !r;
    app::schedule_settings_save(w->app);
    if (!r) rebuild_right_tab_list(w);
}

void apply_tabbar_position(const WindowPtr& w) {
    bool bottom = w->app->store.borrow()->settings.tabs_position == "bottom";
    auto* box = GTK_WIDGET(w->content_box.get());
    auto* bar = GTK_WIDGET(w->tab_bar.get());
    auto* overlay = GTK_WIDGET(w->tab_overlay.get());
    GtkWidget* first = gtk_widget_get_first_child(box);
    GtkWidget* second = first ? gtk_widget_get_next_sibling(first) : nullptr;
    if (bottom ? (first == overlay && second == bar) : (first == bar && second == overlay)) return;
    if (gtk_widget_get_parent(bar) == box) gtk_box_remove(GTK_BOX(box), bar);
    if (gtk_widget_get_parent(overlay) == box) gtk_box_remove(GTK_BOX(box), overlay);
    if (bottom) {
        gtk_box_append(GTK_BOX(box), overlay);
        gtk_box_append(GTK_BOX(box), bar);
        gtk_widget_remove_css_class(bar, "tabbar-top");
        gtk_widget_add_css_class(bar, "tabbar-bottom");
    } else {
        gtk_box_append(GTK_BOX(box), bar);
        gtk_box_append(GTK_BOX(box), overlay);
        gtk_widget_remove_css_class(bar, "tabbar-bottom");
        gtk_widget_add_css_class(bar, "tabbar-top");
    }
}

void update_lock_button(const WindowPtr& w) {
    bool exists = false;
    {
        auto store = w->app->store.borrow();
        exists = vault::file_exists(store->vault);
    }
    auto* button = GTK_WIDGET(w->lock_button.get());
    gtk_widget_set_sensitive(button, exists);
    gtk_widget_set_tooltip_text(button, exists ? "Travena sperren"
                                               : "Sperren ist erst mit einem Tresor möglich (Einstellungen › Sicherheit)");
    update_status_line(w);
}

void update_sync_badge(const WindowPtr& w) {
    auto tab = tab_for_page(*w, adw_tab_view_get_selected_page(w->tab_view.get()));
    gtk_widget_set_visible(GTK_WIDGET(w->sync_badge.get()), tab && tab_sync_on(*tab));
    update_status_line(w);
}

void on_state_event(const WindowPtr& w, app::StateEvent event) {
    auto inventory_changed = [&w] {
        if (w->sidebar.get()) rebuild_sidebar(w);
        tabs::refresh_tabs(w);
    };
    switch (event) {
    case app::StateEvent::InventoryChanged: inventory_changed(); break;
    case app::StateEvent::SettingsChanged: {
        theme_css::apply(*w->app);
        terminal::apply_theme_to_terminals(w->app);
        apply_tabbar_position(w);
        if (!w->zen.get()) {
            // Both from the one setting, so switching the tab list to the
            // right also hides the tab bar, and back.
            bool right = w->app->store.borrow()->settings.tabs_sidebar_right;
            gtk_widget_set_visible(GTK_WIDGET(w->tab_bar.get()), !right);
            gtk_widget_set_visible(GTK_WIDGET(w->right_sidebar.get()), right);
            rebuild_right_tab_list(w);
        }
        inventory_changed();
        break;
    }
    case app::StateEvent::VaultChanged:
        if (!vault_is_open(*w->app)) terminal::shutdown_askpass();
        update_lock_button(w);
        break;
    case app::StateEvent::ThemesChanged:
        theme_css::apply(*w->app);
        terminal::apply_theme_to_terminals(w->app);
        break;
    case app::StateEvent::AppLockChanged: applock::apply_lock_state(w); break;
    }
}

void refresh_tab_page(app::AppState& state, AdwTabPage* page, std::string_view relay_id) {
    std::string name, tooltip, icon;
    {
        auto store = state.store.borrow();
        const Connection* c = store::connection_by_id(*store, relay_id);
        if (!c) return;
        std::string user = effective_folder_user(*store, c->group, c->user);
        std::string target = user.empty() ? c->host : user + "@" + c->host;
        name = c->name;
        tooltip = c->name + " (" + target + ":" + std::to_string(c->port) + ")";
        icon = std::string(icons::icon_for_key(c->icon).icon);
    }
    adw_tab_page_set_title(page, name.c_str());
    markup::set_tab_tooltip(page, tooltip);
    const char* names[] = {icon.c_str(), "network-server-symbolic", "utilities-terminal-symbolic", nullptr};
    auto gicon = gobj::Ref<GIcon>::adopt(g_themed_icon_new_from_names(const_cast<char**>(names), -1));
    adw_tab_page_set_icon(page, gicon.get());
}

void rebuild_right_tab_list(const WindowPtr& w) {
    auto* list = w->right_list.get();
    while (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list))) gtk_list_box_remove(list, row);
    AdwTabPage* selected = adw_tab_view_get_selected_page(w->tab_view.get());
    auto selected_tab = tab_for_page(*w, selected);
    WeakWindow weak = w;
    int n = adw_tab_view_get_n_pages(w->tab_view.get());
    for (int i = 0; i < n; ++i) {
        AdwTabPage* page = adw_tab_view_get_nth_page(w->tab_view.get(), i);
        auto tab = tab_for_page(*w, page);
        if (!tab) continue;
        bool active = tab == selected_tab;
        const char* title = adw_tab_page_get_title(page);
        GtkWidget* row = gtk_list_box_row_new();
        gtk_widget_add_css_class(row, "right-tab-row");
        gtk_widget_set_name(row, title ? title : "");
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_margin_start(box, 6);
        gtk_widget_set_margin_end(box, 4);
        if (GIcon* icon = adw_tab_page_get_icon(page)) {
            GtkWidget* image = gtk_image_new_from_gicon(icon);
            gtk_image_set_pixel_size(GTK_IMAGE(image), 14);
            gtk_box_append(GTK_BOX(box), image);
        }
        GtkWidget* label = gtk_label_new(title ? title : "");
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_widget_set_hexpand(label, TRUE);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        if (active) {
            gtk_widget_add_css_class(label, "tab-active-label");
            gtk_widget_add_css_class(row, "tab-sidebar-active");
        } else {
            gtk_widget_add_css_class(label, "dim-label");
        }
        gtk_box_append(GTK_BOX(box), label);
        GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
        gtk_widget_add_css_class(close, "flat");
        gtk_widget_add_css_class(close, "tab-close-btn");
        gobj::WeakRef<AdwTabPage> weak_page(page);
        gobj::connect(close, "clicked", [weak, weak_page](GtkButton*) {
            auto win = lock(weak);
            auto p = weak_page.lock();
            if (win && p) adw_tab_view_close_page(win->tab_view.get(), p.get());
        });
        gtk_box_append(GTK_BOX(box), close);
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
        gtk_list_box_append(list, row);
    }
}

void connect_tab_signals(const WindowPtr& w) {
    WeakWindow weak = w;
    gobj::connect(w->tab_view.get(), "page-detached",
                  with_window(weak, [](const WindowPtr& win, AdwTabView*, AdwTabPage* page, int) {
                      on_tab_page_detached(win, page);
                  }));
    gobj::connect(w->tab_view.get(), "notify::selected-page",
                  with_window(weak, [](const WindowPtr& win, GObject*, GParamSpec*) { on_selected_page_changed(win); }));
    gobj::connect(w->right_list.get(), "row-activated",
                  with_window(weak, [](const WindowPtr& win, GtkListBox*, GtkListBoxRow* row) {
                      on_tab_list_row_activated(win, row);
                  }));
}

std::shared_ptr<TerminalTab> tab_showing_connection(const WindowPtr& w, std::string_view relay_id) {
    std::vector<std::shared_ptr<TerminalTab>> ordered;
    int n = adw_tab_view_get_n_pages(w->tab_view.get());
    for (int i = 0; i < n; ++i)
        if (auto tab = tab_for_page(*w, adw_tab_view_get_nth_page(w->tab_view.get(), i))) ordered.push_back(tab);
    if (auto selected = tab_for_page(*w, adw_tab_view_get_selected_page(w->tab_view.get()));
        selected && tab_has_connection(*selected, relay_id))
        return selected;
    for (const auto& tab : ordered)
        if (tab_has_connection(*tab, relay_id)) return tab;
    return nullptr;
}

void select_tab_by_index(const WindowPtr& w, unsigned index) {
    auto* view = w->tab_view.get();
    if (index < static_cast<unsigned>(adw_tab_view_get_n_pages(view)))
        adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, static_cast<int>(index)));
}

bool select_tab_relative(const WindowPtr& w, int delta) {
    auto* view = w->tab_view.get();
    int n = adw_tab_view_get_n_pages(view);
    if (n < 2) return false;
    AdwTabPage* selected = adw_tab_view_get_selected_page(view);
    int i = selected ? adw_tab_view_get_page_position(view, selected) : 0;
    int next = ((i + delta) % n + n) % n;
    adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, next));
    return true;
}

std::string icon_name_or_fallback(std::string_view key) {
    std::string name(icons::icon_for_key(key).icon);
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), name.c_str()))
            return "network-server-symbolic";
    }
    return name;
}

GtkWidget* relais_icon(std::string_view key) {
    auto choice = icons::icon_for_key(key);
    GtkWidget* image = gtk_image_new_from_icon_name(icon_name_or_fallback(key).c_str());
    gtk_widget_set_tooltip_text(image, choice.label.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(image), GTK_ACCESSIBLE_PROPERTY_LABEL, choice.label.c_str(), -1);
    gtk_widget_add_css_class(image, "relais-icon");
    gtk_widget_add_css_class(image, ("icon-" + std::string(key)).c_str());
    gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
    return image;
}

}  // namespace window
