#pragma once
// Icon-only buttons. A screen reader names a button by its label, and one
// with only an image has none: GTK 4.8 then reads the image's type name
// ("GtkImage"). Every icon-only button is built here, so its tooltip is also
// its accessible label.

#include <gtk/gtk.h>

#include <string_view>

namespace ui {

// A new floating button showing the icon, with the tooltip as its tooltip
// and accessible label.
GtkWidget* icon_button(const char* icon_name, std::string_view tooltip);

// Sets tooltip and accessible label together, for an icon-only button whose
// text changes with its state.
void set_icon_button_text(GtkWidget* button, std::string_view tooltip);

// The tooltip of a widget built just now and not shown yet. GTK 4.8 asks the
// display where the pointer is whenever a visible widget's tooltip is set (on
// X11 a round trip to the server, about 0.1 ms); a new widget cannot be under
// the pointer, so the question is skipped. A list of thousands of rows spent
// half of its build time on it.
void set_new_tooltip(GtkWidget* widget, std::string_view tooltip);

// The accessible label alone, for an icon-only button that shows no tooltip.
void set_accessible_label(GtkWidget* widget, std::string_view label);

}  // namespace ui
