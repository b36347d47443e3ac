/*
 * Gives icon buttons a tooltip that also serves as their accessible label, and keeps the two in
 * step when the text changes later, so a screen reader reads what the tooltip shows.
 */
#include "ui/buttons.hpp"

#include <string>

GtkWidget* ui::icon_button(const char* icon_name, std::string_view tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon_name);
    set_new_tooltip(button, tooltip);
    set_accessible_label(button, tooltip);
    return button;
}

// Sets the tooltip directly, without the visibility toggle that set_new_tooltip uses.
void ui::set_icon_button_text(GtkWidget* button, std::string_view tooltip) {
    std::string text(tooltip);
    gtk_widget_set_tooltip_text(button, text.c_str());
    set_accessible_label(button, text);
}

void ui::set_new_tooltip(GtkWidget* widget, std::string_view tooltip) {
    // Hidden, the widget skips the pointer query.
    const bool visible = gtk_widget_get_visible(widget);
    gtk_widget_set_visible(widget, FALSE);
    gtk_widget_set_tooltip_text(widget, std::string(tooltip).c_str());
    // Restores the earlier visibility, so a widget that was hidden stays hidden.
    gtk_widget_set_visible(widget, visible);
}

void ui::set_accessible_label(GtkWidget* widget, std::string_view label) {
    std::string text(label);
    // The -1 ends GTK's list of property and value pairs.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}
