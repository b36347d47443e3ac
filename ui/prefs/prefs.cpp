/*
 * Builds and opens the preferences window. A fixed table maps each PrefsPage value to a name,
 * title, icon and builder. build_preferences_page builds through it and labels the page.
 * open_preferences reuses the registered window for `parent` while it is open. Otherwise it sizes
 * a new window from the stored settings against the monitor, adds every page in table order,
 * registers the window and stores its size on close.
 */
#include "ui/prefs/prefs.hpp"

#include "ui/applied.hpp"
#include "ui/buttons.hpp"
#include "ui/compat/prefs_search.hpp"
#include "ui/gobj.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/about.hpp"
#include "ui/prefs/design.hpp"
#include "ui/prefs/folders.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/security.hpp"
#include "ui/prefs/shortcuts.hpp"
#include "ui/prefs/users.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace prefs {

namespace {

// `name` identifies the page for adw_preferences_window_set_visible_page_name; `build` makes the
// page's content.
struct PageInfo {
    const char* name;
    const char* title;
    const char* icon;
    AdwPreferencesPage* (*build)(const app::StatePtr&);
};

// The order must match the PrefsPage values, because info indexes by the enum value: Folders (0)
// is "folders" and About (5) is "about".
constexpr std::array<PageInfo, 6> PAGES{{
    {"folders", "Relais & Ordner", "network-server-symbolic", &folders::build_folders_page},
    {"users", "User", "system-users-symbolic", &users::build_users_page},
    {"security", "Sicherheit", "dialog-password-symbolic", &build_security_page},
    {"design", "Terminal", "utilities-terminal-symbolic", &design::build_design_page},
    {"shortcuts", "Shortcuts", "preferences-desktop-keyboard-shortcuts-symbolic", &shortcuts::build_shortcuts_page},
    {"about", "Über", "help-about-symbolic", &build_about_page},
}};

// std::array::at throws std::out_of_range for a value outside 0 to 5.
const PageInfo& info(PrefsPage page) { return PAGES.at(static_cast<std::size_t>(page)); }

// The geometry of the monitor `parent` shows on; zero when not known.
GdkRectangle monitor_of(GtkWindow* parent) {
    // Zero-initialised, so an unknown parent or monitor gives a width and height of 0.
    GdkRectangle area{};
    GdkSurface* surface = parent ? gtk_native_get_surface(GTK_NATIVE(parent)) : nullptr;
    if (!surface) return area;
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface))
        gdk_monitor_get_geometry(monitor, &area);
    return area;
}

}  // namespace

AdwPreferencesPage* build_preferences_page(PrefsPage page, const app::StatePtr& state) {
    const PageInfo& p = info(page);
    AdwPreferencesPage* built = p.build(state);
    adw_preferences_page_set_name(built, p.name);
    adw_preferences_page_set_title(built, p.title);
    adw_preferences_page_set_icon_name(built, p.icon);
    return built;
}

// Reusing the open window only switches its page and presents it; its size and pages are left as
// they are.
void open_preferences(GtkWindow* parent, const app::StatePtr& state, PrefsPage page) {
    if (AdwPreferencesWindow* open = prefs::prefs_window_for(parent)) {
        adw_preferences_window_set_visible_page_name(open, info(page).name);
        gtk_window_present(GTK_WINDOW(open));
        return;
    }

    // A remembered size larger than the screen (a damaged value, or one
    // from a larger monitor) opens as large as the screen.
    const GdkRectangle screen = monitor_of(parent);
    int width = 0;
    int height = 0;
    {
        auto store = state->store.borrow();
        width = applied::window_extent(store->settings.prefs_width, PREFS_MIN_WIDTH, screen.width);
        height = applied::window_extent(store->settings.prefs_height, PREFS_MIN_HEIGHT, screen.height);
    }
    // Transient for `parent`, which prefs_window_for uses to match this window to its parent. Not
    // modal, and destroyed with the parent.
    auto* window = ADW_PREFERENCES_WINDOW(g_object_new(
        ADW_TYPE_PREFERENCES_WINDOW, "title", "Einstellungen", "search-enabled", TRUE, "default-width", width,
        "default-height", height, "modal", FALSE,
        "destroy-with-parent", TRUE, "transient-for", parent, nullptr));
    gtk_widget_set_name(GTK_WIDGET(window), "prefs-dialog");
    // The size request keeps the window from being resized below the minimum that store_prefs_size
    // accepts.
    gtk_widget_set_size_request(GTK_WIDGET(window), PREFS_MIN_WIDTH, PREFS_MIN_HEIGHT);

    // The cast is valid for every i, since PAGES has one entry per enumerator, 0 to 5.
    for (std::size_t i = 0; i < PAGES.size(); ++i)
        adw_preferences_window_add(window, build_preferences_page(static_cast<PrefsPage>(i), state));
    adw_preferences_window_set_visible_page_name(window, info(page).name);
    compat::preferences_search_take_over(window);

    // The registry's handler goes first, so from the close request on a new
    // request builds a fresh window instead of presenting this closing one.
    prefs::register_prefs_window(window);
    // Returning FALSE lets the close proceed; the size is stored, and settings are saved, first.
    gobj::connect(window, "close-request", [state](GtkWindow* w) -> gboolean {
        store_prefs_size(w, *state);
        return FALSE;
    });
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace prefs
