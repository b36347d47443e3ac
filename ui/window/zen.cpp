/*
 * Toggles the distraction-free mode, with the window's zen cell as the on/off state. Coming on, it
 * saves what the header, both sidebars, the tab bar and full screen showed, hides them and goes
 * full screen; going off, it restores those saved flags.
 */
#include "ui/window/zen.hpp"

#include "ui/window/main_window_record.hpp"
#include "ui/window/tab_model.hpp"

namespace {

// The widget's own visible flag, so a hidden ancestor does not change what is saved.
bool shown(gpointer widget) { return gtk_widget_get_visible(GTK_WIDGET(widget)); }

}  // namespace

void window::zen::toggle_zen_mode(const std::shared_ptr<MainWindow>& w) {
    GtkWidget* header = GTK_WIDGET(w->header.get());
    GtkWidget* sidebar = GTK_WIDGET(w->sidebar_box.get());
    GtkWidget* tab_bar = GTK_WIDGET(w->tab_bar.get());
    GtkWidget* right_list = GTK_WIDGET(w->right_sidebar.get());
    GtkWindow* window = GTK_WINDOW(w->window);

    // The else branch never stores the state back, so taking it is what turns the mode off.
    std::shared_ptr<ZenState> saved = w->zen.take();
    if (!saved) {
        w->zen.set(std::make_shared<ZenState>(ZenState{shown(header), shown(sidebar), shown(tab_bar),
                                                       shown(right_list), gtk_window_is_fullscreen(window) != FALSE}));
        for (GtkWidget* widget : {header, sidebar, tab_bar, right_list}) gtk_widget_set_visible(widget, FALSE);
        gtk_window_fullscreen(window);
    } else {
        gtk_widget_set_visible(header, saved->header_visible);
        gtk_widget_set_visible(sidebar, saved->sidebar_visible);
        gtk_widget_set_visible(tab_bar, saved->tab_bar_visible);
        gtk_widget_set_visible(right_list, saved->right_list_visible);
        // A window that was already full screen before the mode stays full screen.
        if (!saved->was_fullscreen) gtk_window_unfullscreen(window);
    }
    // The status bar follows the mode through the status line, which hides
    // it while the saved state is present.
    tab_state_changed(w);
}
