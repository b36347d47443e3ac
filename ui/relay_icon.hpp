#pragma once
// The relay icons of the catalogue as the display's icon theme can show
// them: the sidebar, the relay chooser, the relay dialog and the folder page
// all draw a relay's icon key through here.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace ui {

// The catalogue's icon for a relay icon key, or "network-server-symbolic"
// when the display's icon theme lacks it.
std::string icon_name_or_fallback(std::string_view key);
GtkWidget* relais_icon(std::string_view key);

}  // namespace ui
