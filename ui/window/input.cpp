// The window's input controllers: every key goes to the keyboard dispatch
// first, and pointer activity stamps the idle clock of auto-lock.

#include "ui/window/main_window_private.hpp"

#include "ui/window/keys.hpp"

namespace window {

// Every controller hangs on the window in the capture phase, so it sees each event before a child
// widget such as a terminal can consume it. The callbacks hold only a weak reference to the window
// record and do nothing once that record is gone.
void add_input_controllers(const WindowPtr& w) {
    WeakWindow weak = w;
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gobj::connect(keys, "key-pressed",
                  [weak](GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state) -> gboolean {
                      // With no window record left, the key is reported unhandled and continues to
                      // the widgets.
                      auto win = lock(weak);
                      if (!win) return FALSE;
                      return on_key_pressed(win, keyval, keycode, state) ? TRUE : FALSE;
                  });
    gtk_widget_add_controller(GTK_WIDGET(w->window), keys);

    auto stamp = [weak] {
        if (auto win = lock(weak)) app::stamp_activity(*win->app);
    };
    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 makes the click gesture respond to every mouse button, not only the primary one.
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
    // Returning FALSE leaves the scroll unhandled, so the widget under the pointer still scrolls
    // and the stamp is only a side effect.
    gobj::connect(scroll, "scroll", [stamp](GtkEventControllerScroll*, double, double) -> gboolean {
        stamp();
        return FALSE;
    });
    gtk_widget_add_controller(GTK_WIDGET(w->window), scroll);
}

}  // namespace window
