#pragma once
// CSS loading on GTK 4.8, which has no gtk_css_provider_load_from_string
// (4.12), and the style of the compat widgets themselves.

#include <gtk/gtk.h>

#include <string_view>

namespace compat {

// Replaces the provider's content with the text.
void css_load(GtkCssProvider* provider, std::string_view text);

// Installs, once per display, the rules that give the compat widgets the look
// of the libadwaita widgets they stand in for. Below the application's own
// sheets, so those can restyle them.
void ensure_compat_style(GdkDisplay* display);

}  // namespace compat
