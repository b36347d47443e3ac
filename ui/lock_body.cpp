/*
 * Builds the lock body from top to bottom and returns the box together with the entry and the
 * error label, which callers keep for later. show_unlock_failure takes those two widgets back
 * after a refused attempt, so any caller that drops them cannot report a failure.
 */
#include "ui/lock_body.hpp"

#include <string>

namespace ui {

LockBody build_lock_body(const LockBodyLook& look) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    // A height of -1 keeps the natural height, so only the width is fixed.
    gtk_widget_set_size_request(box, 380, -1);

    GtkWidget* icon = gtk_image_new_from_icon_name(look.icon_name);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 72);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget* title = gtk_label_new("Travena gesperrt");
    gtk_widget_add_css_class(title, "title-1");
    gtk_box_append(GTK_BOX(box), title);
    GtkWidget* hint = gtk_label_new(look.hint);
    gtk_widget_add_css_class(hint, "dim-label");
    // A label that does not wrap asks for its full text width, so a long hint would push the box
    // wider than 380 px.
    if (look.hint_wraps) {
        gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
        gtk_label_set_justify(GTK_LABEL(hint), GTK_JUSTIFY_CENTER);
    }
    gtk_box_append(GTK_BOX(box), hint);

    GtkWidget* entry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    g_object_set(entry, "placeholder-text", "Passwort...", nullptr);
    gtk_box_append(GTK_BOX(box), entry);

    // The label starts empty and hidden, so it takes no space in the box until show_unlock_failure
    // gives it text.
    GtkWidget* error = gtk_label_new("");
    gtk_widget_add_css_class(error, "error");
    gtk_label_set_wrap(GTK_LABEL(error), TRUE);
    gtk_widget_set_visible(error, FALSE);
    gtk_box_append(GTK_BOX(box), error);
    // The values follow LockBody's field order: box, entry, error_label.
    return {box, entry, error};
}

void show_unlock_failure(GtkWidget* error_label, GtkWidget* entry, std::string_view reason) {
    if (error_label) {
        // A string_view need not end in NUL, while gtk_label_set_text reads a C string, so the
        // text is copied first.
        gtk_label_set_text(GTK_LABEL(error_label), std::string(reason).c_str());
        gtk_widget_set_visible(error_label, TRUE);
    }
    if (entry) {
        // Start 0 and end -1 select the whole text.
        gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
        gtk_widget_grab_focus(entry);
    }
}

}  // namespace ui
