/*
 * Takes each tab page's title, tooltip and icon from the relay store, and mirrors the tab view as
 * a vertical list of rows. refresh_tab_page copies one relay's name, target and icon out of the
 * store, then sets them on a page, with fallback icons. rebuild_right_tab_list clears the list box
 * and, only while the right sidebar is visible, adds one row per page that has a tab record. Each
 * row's title and icon are read from the page itself, so a row shows whatever the page held when
 * the list was rebuilt. Close buttons hold the window and the page weakly.
 */
#include "ui/window/tab_list.hpp"

#include "ui/buttons.hpp"
#include "ui/markup.hpp"
#include "ui/window/main_window_record.hpp"
#include "ui/window/tab_model.hpp"

#include "base/text.hpp"
#include "core/icons.hpp"
#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"

namespace window {

void refresh_tab_page(app::AppState& state, AdwTabPage* page, std::string_view relay_id) {
    std::string name, tooltip, icon;
    {
        // The strings are copied out inside this block, so the store borrow ends before any page
        // setter runs.
        auto store = state.store.borrow();
        const Connection* c = store::connection_by_id(*store, relay_id);
        // An unknown relay id returns here and leaves the page's earlier title, tooltip and icon
        // in place.
        if (!c) return;
        // The shown user comes from effective_folder_user with the relay's group, so it can differ
        // from the relay's own user field.
        std::string user = effective_folder_user(*store, c->group, c->user);
        // The title is the name alone; the tooltip sets it among other text.
        name = markup::one_line(c->name);
        tooltip = bidi_isolate(c->name) + " (" + shown_target(user, c->host, c->port) + ")";
        icon = std::string(icons::icon_for_key(c->icon).icon);
    }
    adw_tab_page_set_title(page, name.c_str());
    markup::set_tab_tooltip(page, tooltip);
    // The themed icon tries these names in order: the relay's icon, then the server icon, then the
    // terminal icon. The length -1 makes GLib read up to the trailing nullptr.
    const char* names[] = {icon.c_str(), "network-server-symbolic", "utilities-terminal-symbolic", nullptr};
    auto gicon = gobj::Ref<GIcon>::adopt(g_themed_icon_new_from_names(const_cast<char**>(names), -1));
    adw_tab_page_set_icon(page, gicon.get());
}

void rebuild_right_tab_list(const WindowPtr& w) {
    auto* list = w->right_list.get();
    while (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list))) gtk_list_box_remove(list, row);
    // Hidden (the tab bar is the default), its rows would be half a dozen
    // widgets per tab that nobody sees, all built again on every tab
    // change; it is built when it is shown.
    if (!gtk_widget_get_visible(GTK_WIDGET(w->right_sidebar.get()))) return;
    // The selection is read once, before the loop, and decides which row gets the active styling.
    const TabPtr selected = selected_tab(*w);
    WeakWindow weak = w;
    int n = adw_tab_view_get_n_pages(w->tab_view.get());
    for (int i = 0; i < n; ++i) {
        AdwTabPage* page = adw_tab_view_get_nth_page(w->tab_view.get(), i);
        auto tab = tab_for_page(*w, page);
        // A page with no tab record gets no row, so a row's index need not equal its page's
        // position.
        if (!tab) continue;
        bool active = tab == selected;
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
        // No tooltip here, but a screen reader still needs a name for it.
        ui::set_accessible_label(close, "Tab schließen");
        gtk_widget_add_css_class(close, "flat");
        gtk_widget_add_css_class(close, "tab-close-btn");
        // The handler keeps only weak references, so a row cannot keep a closed page or the window
        // alive, and a click after either is gone does nothing.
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

}  // namespace window
