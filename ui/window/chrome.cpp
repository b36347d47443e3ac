// The window's chrome: header buttons, which side lists and bars are shown,
// divider positions, the tab bar's position and the lock button.

#include "ui/window/chrome.hpp"

#include "ui/buttons.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/app/lock.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window_private.hpp"

#include "core/shortcut.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace window {

namespace {

// With a focused pane in the selected tab, that pane is split with its own relay at once;
// otherwise the server chooser opens, and its pick goes through on_chooser_open with the split
// purpose matching `stacked`.
void on_header_split(const WindowPtr& w, bool stacked) {
    auto tab = selected_tab(*w);
    if (tab && focused_pane(*tab)) {
        split_focused_pane_same_connection(w, stacked);
        return;
    }
    chooser::show_server_chooser(
        w, on_chooser_open(w, stacked ? ChooserPurpose::SplitStacked : ChooserPurpose::SplitSideBySide));
}

// Depth-first search of the whole subtree under `root` for a widget whose name, as set with
// gtk_widget_set_name, equals `name`; the first match in child order wins, nullptr means none, and
// the recursion finds a button however deep it is nested.
GtkWidget* header_button(GtkWidget* root, const char* name) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (g_strcmp0(gtk_widget_get_name(child), name) == 0) return child;
        if (GtkWidget* found = header_button(child, name)) return found;
    }
    return nullptr;
}

// The only caller passes positions at or above SIDEBAR_MIN_WIDTH, so the cast never wraps a
// negative value; like every setting written here, it emits no settings event and saves debounced.
void remember_sidebar_width(const WindowPtr& w, int width) {
    app::set_setting(*w->app, &Settings::sidebar_width, static_cast<std::uint32_t>(width),
                     {app::SettingsEvent::None, app::SettingsSave::Debounced});
}

// Whether `position` is where the paned itself puts a divider asked to go to
// `wanted`: the nearest position its children's minimum sizes allow.
bool paned_keeps(GtkPaned* paned, int wanted, int position) {
    // Example: with min-position 150 and max-position 600, a wanted 900 and a position of 600
    // count as kept. std::clamp needs low <= high, so a range with high below low answers false.
    int low = 0;
    int high = 0;
    g_object_get(paned, "min-position", &low, "max-position", &high, nullptr);
    return low <= high && std::clamp(wanted, low, high) == position;
}

}  // namespace

// Each click handler reaches the window only through the WeakWindow and does nothing once it is
// gone. Only the three buttons named here can later be found by update_header_tooltips; the sync
// badge and lock button are the window's own widgets and only get handlers and places here.
void pack_header_buttons(const WindowPtr& w) {
    WeakWindow weak = w;
    auto* header = w->header.get();

    GtkWidget* sidebar_toggle = ui::icon_button("sidebar-show-symbolic", "Seitenleiste ein-/ausblenden");
    gtk_widget_set_name(sidebar_toggle, "header-sidebar-toggle");
    gobj::connect(sidebar_toggle, "clicked", gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) {
                      toggle_left_sidebar(win);
                  }));
    GtkWidget* split_h = ui::icon_button("view-split-horizontal-symbolic", "Horizontal teilen");
    gtk_widget_set_name(split_h, "header-split-h");
    gobj::connect(split_h, "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { on_header_split(win, false); }));
    GtkWidget* split_v = ui::icon_button("view-split-vertical-symbolic", "Vertikal teilen");
    gtk_widget_set_name(split_v, "header-split-v");
    gobj::connect(split_v, "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { on_header_split(win, true); }));
    GtkWidget* grid = ui::icon_button("view-split-grid-symbolic", "2x2 Raster teilen");
    gobj::connect(grid, "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { split::split_grid(win); }));
    GtkWidget* manage = ui::icon_button("list-add-symbolic", "Relais verwalten");
    gobj::connect(manage, "clicked", gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) {
                      prefs::open_preferences(GTK_WINDOW(win->window), win->app, prefs::PrefsPage::Folders);
                  }));
    gobj::connect(w->sync_badge.get(), "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { toggle_sync_input(win); }));

    GtkWidget* preferences = ui::icon_button("preferences-system-symbolic", "Einstellungen");
    gobj::connect(preferences, "clicked", gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) {
                      prefs::open_preferences(GTK_WINDOW(win->window), win->app, prefs::PrefsPage::Folders);
                  }));
    gobj::connect(w->lock_button.get(), "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { app_lock_now(win->app); }));
    GtkWidget* right_toggle = ui::icon_button("sidebar-show-right-symbolic", "Rechte Tab-Seitenleiste ein-/ausblenden");
    gobj::connect(right_toggle, "clicked", gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) {
                      toggle_right_tab_list(win);
                  }));

    // Start-packed buttons follow this list's order from the left.
    for (GtkWidget* b : {sidebar_toggle, split_h, split_v, grid, manage, GTK_WIDGET(w->sync_badge.get())})
        adw_header_bar_pack_start(header, b);
    for (GtkWidget* b : {preferences, GTK_WIDGET(w->lock_button.get()), right_toggle})
        adw_header_bar_pack_end(header, b);
    // Runs last because it looks the buttons up by name under the header, so they must already be
    // packed.
    update_header_tooltips(*w);
}

void update_header_tooltips(const MainWindow& w) {
    // The shortcut strings are copied inside a scope so the store borrow ends before any widget is
    // touched; a named button not found under the header is skipped.
    std::string left, split_h, split_v;
    {
        auto store = w.app->store.borrow();
        left = store->settings.shortcut_toggle_left_sidebar;
        split_h = store->settings.shortcut_split_h;
        split_v = store->settings.shortcut_split_v;
    }
    const std::pair<const char*, std::string> texts[] = {
        {"header-sidebar-toggle", shortcut::with_shortcut("Seitenleiste ein-/ausblenden", left)},
        {"header-split-h", shortcut::with_shortcut("Horizontal teilen", split_h)},
        {"header-split-v", shortcut::with_shortcut("Vertikal teilen", split_v)},
    };
    for (const auto& [name, text] : texts) {
        GtkWidget* button = header_button(GTK_WIDGET(w.header.get()), name);
        if (!button) continue;
        // Setting a tooltip asks the display where the pointer is; most
        // settings events leave these texts alone.
        const char* shown = gtk_widget_get_tooltip_text(button);
        if (shown && text == shown) continue;
        ui::set_icon_button_text(button, text);
    }
}

void on_sidebar_paned_moved(const WindowPtr& w) {
    // A programmatic move (suppress_position_save), a position below SIDEBAR_MIN_WIDTH or a hidden
    // sidebar is never stored.
    if (w->suppress_position_save) return;
    int p = gtk_paned_get_position(w->sidebar_paned.get());
    if (p < SIDEBAR_MIN_WIDTH || !gtk_widget_get_visible(GTK_WIDGET(w->sidebar_box.get()))) return;
    // GtkPaned moves the divider itself when a layout leaves less or more
    // room than the remembered width allows (a narrow window, a damaged
    // value bounded on its way in); that is no choice of the user, and
    // storing it would lose the remembered width.
    const int remembered = applied_sidebar_width(w->app->store.borrow()->settings.sidebar_width);
    // Example: a remembered 280 in a paned that allows at most 200 puts the divider at 200;
    // paned_keeps(…, 280, 200) is true, so 280 stays stored.
    if (paned_keeps(w->sidebar_paned.get(), remembered, p)) return;
    remember_sidebar_width(w, p);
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
    // r is the right tab list's width. Example: a paned 1200 wide with the divider at 900 gives
    // 300, stored only when the list is shown and 300 lies within RIGHT_LIST_MIN..RIGHT_LIST_MAX.
    int r = width - p;
    if (!gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get())) || r < RIGHT_LIST_MIN || r > RIGHT_LIST_MAX)
        return;
    const int remembered = applied_right_list_width(w->app->store.borrow()->settings.right_sidebar_width);
    // The position counts from the left while the setting holds the right width, so the remembered
    // width is turned into a position before comparing.
    if (paned_keeps(w->content_paned.get(), width - remembered, p)) return;
    app::set_setting(*w->app, &Settings::right_sidebar_width, static_cast<std::uint32_t>(r),
                     {app::SettingsEvent::None, app::SettingsSave::Debounced});
}

// Sets the content paned's divider so the right tab list gets the clamped width, on a tick
// callback because the paned may have no width yet.
void set_sidebar_position_next_frame(const WindowPtr& w, std::uint32_t right_width) {
    // The same range as a drag may store: a damaged value would put the
    // divider outside the paned.
    const int right = applied_right_list_width(right_width);
    gobj::add_tick_callback(GTK_WIDGET(w->content_paned.get()), [weak = WeakWindow(w), right](GtkWidget* paned,
                                                                                                GdkFrameClock*) {
        auto win = lock(weak);
        if (!win) return false;
        int width = gtk_widget_get_width(paned);
        // True keeps the callback for the next frame until the paned has a width; false removes
        // it, so the position is set once.
        if (width <= 0) return true;
        // Raised so on_content_paned_moved ignores this move, then put back to its earlier value
        // rather than cleared, so an outer suppression stays in force.
        bool previous = win->suppress_position_save;
        win->suppress_position_save = true;
        gtk_paned_set_position(GTK_PANED(paned), width - right);
        win->suppress_position_save = previous;
        return false;
    });
}


// The tab bar's top or bottom position is not applied here but by apply_tabbar_position.
void apply_chrome_visibility(const WindowPtr& w, const Settings& settings) {
    gtk_widget_set_visible(GTK_WIDGET(w->sidebar_box.get()), settings.sidebar_visible);
    set_tab_chrome(*w, tab_chrome_for(settings));
    set_sidebar_position_next_frame(w, settings.right_sidebar_width);
}

int applied_sidebar_width(std::uint32_t saved) {
    // Clamped while still unsigned, so a damaged huge value becomes SIDEBAR_MAX_WIDTH instead of a
    // negative int.
    return static_cast<int>(std::clamp<std::uint32_t>(saved, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH));
}

int applied_right_list_width(std::uint32_t saved) {
    return static_cast<int>(std::clamp<std::uint32_t>(saved, RIGHT_LIST_MIN, RIGHT_LIST_MAX));
}

TabChrome tab_chrome_for(const Settings& settings) {
    // Never yields None; that state comes only from toggle_left_sidebar.
    return settings.tabs_sidebar_right ? TabChrome::RightList : TabChrome::TabBar;
}

void set_tab_chrome(const MainWindow& w, TabChrome shown) {
    gtk_widget_set_visible(GTK_WIDGET(w.tab_bar.get()), shown == TabChrome::TabBar);
    gtk_widget_set_visible(GTK_WIDGET(w.right_sidebar.get()), shown == TabChrome::RightList);
}

// Cycles: sidebar and tab chrome shown, then tab chrome only, then neither, then both again.
// Sidebar without tab chrome falls to the last branch, which keeps the sidebar and restores the
// tab chrome from tabs_sidebar_right; this cycle never changes that setting and stores only the
// sidebar's visibility.
void toggle_left_sidebar(const WindowPtr& w) {
    auto* sidebar = GTK_WIDGET(w->sidebar_box.get());
    bool s = gtk_widget_get_visible(sidebar);
    bool t = gtk_widget_get_visible(GTK_WIDGET(w->tab_bar.get())) ||
             gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get()));
    bool sidebar_visible = false;
    if (s && t) {
        gtk_widget_set_visible(sidebar, FALSE);
    } else if (!s && t) {
        set_tab_chrome(*w, TabChrome::None);
    } else {
        gtk_widget_set_visible(sidebar, TRUE);
        sidebar_visible = true;
        set_tab_chrome(*w, tab_chrome_for(w->app->store.borrow()->settings));
    }
    app::set_setting(*w->app, &Settings::sidebar_visible, sidebar_visible,
                     {app::SettingsEvent::None, app::SettingsSave::Debounced});
}

// From the state with neither shown, the right list appears; the stored value equals the right
// list's new visibility.
void toggle_right_tab_list(const WindowPtr& w) {
    bool r = gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get()));
    set_tab_chrome(*w, r ? TabChrome::TabBar : TabChrome::RightList);
    app::set_setting(*w->app, &Settings::tabs_sidebar_right, !r,
                     {app::SettingsEvent::None, app::SettingsSave::Debounced});
}

void apply_tabbar_position(const WindowPtr& w) {
    // Any tabs_position other than "bottom" puts the bar above the overlay.
    bool bottom = w->app->store.borrow()->settings.tabs_position == "bottom";
    auto* box = GTK_WIDGET(w->content_box.get());
    auto* bar = GTK_WIDGET(w->tab_bar.get());
    auto* overlay = GTK_WIDGET(w->tab_overlay.get());
    GtkWidget* first = gtk_widget_get_first_child(box);
    GtkWidget* second = first ? gtk_widget_get_next_sibling(first) : nullptr;
    if (bottom ? (first == overlay && second == bar) : (first == bar && second == overlay)) return;
    // Both are removed, each only if the box holds it, then appended anew in the wanted order with
    // the bar's CSS class switched to match.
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

// Enables the lock button only when the vault file exists; the store borrow ends before the widget
// calls, and tab_state_changed runs after the button is updated.
void update_lock_button(const WindowPtr& w) {
    bool exists = false;
    {
        auto store = w->app->store.borrow();
        exists = vault::file_exists(store->vault);
    }
    auto* button = GTK_WIDGET(w->lock_button.get());
    gtk_widget_set_sensitive(button, exists);
    ui::set_icon_button_text(
        button, exists ? "Travena sperren" : "Sperren ist erst mit einem Tresor möglich (Einstellungen › Sicherheit)");
    tab_state_changed(w);
}


}  // namespace window
