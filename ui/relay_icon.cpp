/*
 * Turns a relay icon key into a GTK image: icons::icon_for_key gives the icon name and label, and
 * the name becomes network-server-symbolic when the default display's icon theme lacks it.
 */
#include "ui/relay_icon.hpp"

#include "ui/buttons.hpp"

#include "core/icons.hpp"

#include <string>

namespace ui {

std::string icon_name_or_fallback(std::string_view key) {
    std::string name(icons::icon_for_key(key).icon);
    // Without a default display the theme cannot be checked, so the catalogue name is returned
    // unchanged.
    if (GdkDisplay* display = gdk_display_get_default()) {
        if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), name.c_str()))
            return "network-server-symbolic";
    }
    return name;
}

GtkWidget* relais_icon(std::string_view key) {
    auto choice = icons::icon_for_key(key);
    GtkWidget* image = gtk_image_new_from_icon_name(icon_name_or_fallback(key).c_str());
    set_new_tooltip(image, choice.label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(image), GTK_ACCESSIBLE_PROPERTY_LABEL, choice.label.c_str(), -1);
    gtk_widget_add_css_class(image, "relais-icon");
    gtk_widget_add_css_class(image, ("icon-" + std::string(key)).c_str());
    gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
    return image;
}

}  // namespace ui
