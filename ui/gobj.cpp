/*
 * Adapts std::function tick callbacks to the toolkit's C frame-clock callback, keeping each one on
 * the heap.
 */
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

guint gobj::add_tick_callback(GtkWidget* widget, TickCallback callback) {
    return gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget* w, GdkFrameClock* clock, gpointer data) -> gboolean {
            // Returning false removes the tick, after which GTK runs the deleter below.
            return (*static_cast<TickCallback*>(data))(w, clock) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new TickCallback(std::move(callback)), [](gpointer data) { delete static_cast<TickCallback*>(data); });
}
