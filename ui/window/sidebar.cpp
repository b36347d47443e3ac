#include "ui/window/sidebar.hpp"

#include "ui/gtypes.hpp"
#include "ui/window/main_window.hpp"

// Placeholders until the sidebar exists: an empty column in its place, with
// nothing to filter, rebuild or collapse.

window::SidebarPtr window::build_sidebar(const WindowPtr& w) {
    auto sidebar = std::make_shared<Sidebar>();
    sidebar->root = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_vexpand(GTK_WIDGET(sidebar->root.get()), TRUE);
    sidebar->window = w;
    return sidebar;
}

void window::rebuild_sidebar(const SidebarPtr&, const WindowPtr&) {}
std::vector<window::SidebarFolder> window::filter_sidebar(app::AppState&, std::string_view) { return {}; }
void window::sidebar::toggle_folder_collapsed(const WindowPtr&, const std::string&) {}
