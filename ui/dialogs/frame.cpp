/*
 * Builds the frame of the editing dialogs and the error label it shows, and defers focus to an
 * idle pass. The frame puts three parts into a compat dialog: a header bar with "Abbrechen" and a
 * suggested OK button, an error strip visible exactly when the label is, and a scrolled content
 * area. It records the map time for the closing rule and routes Cancel to close_dialog. OK is only
 * made the default widget; the caller attaches saving to it.
 */
#include "ui/dialogs/frame.hpp"

#include "ui/compat/toolbar_view.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/gobj.hpp"

#include <adwaita.h>

#include <string>

namespace dialogs {

GtkLabel* error_label(const char* name) {
    // The alert role lets assistive technology announce the error when it becomes visible.
    auto* label = GTK_LABEL(g_object_new(GTK_TYPE_LABEL, "wrap", TRUE, "xalign", 0.0f, "visible", FALSE,
                                         "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(label), "error");
    gtk_widget_set_name(GTK_WIDGET(label), name);
    return label;
}

void show_error_label(GtkLabel* label, std::string_view text) {
    gtk_label_set_text(label, std::string(text).c_str());
    gtk_widget_set_visible(GTK_WIDGET(label), TRUE);
}

void clear_error_label(GtkLabel* label) {
    gtk_widget_set_visible(GTK_WIDGET(label), FALSE);
    gtk_label_set_text(label, "");
}

DialogFrame dialog_frame(std::string_view title, std::string_view ok_text, GtkWidget* content, int width,
                         GtkLabel* error) {
    GtkWidget* cancel = gtk_button_new_with_label("Abbrechen");
    gtk_widget_set_name(cancel, "dlg-cancel");
    GtkWidget* ok = gtk_button_new_with_label(std::string(ok_text).c_str());
    gtk_widget_add_css_class(ok, "suggested-action");
    gtk_widget_set_name(ok, "dlg-ok");

    GtkWidget* header = adw_header_bar_new();
    // No window buttons on either side, so Cancel and OK are the header's only controls.
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(std::string(title).c_str(), ""));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), cancel);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), ok);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    // No horizontal scrolling; vertical scrolling only when the content is taller than the dialog.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // The scrolled window asks for the content's natural height, so short forms are not padded or
    // squeezed.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), content);

    GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_start(strip, 12);
    gtk_widget_set_margin_end(strip, 12);
    gtk_widget_set_margin_top(strip, 6);
    gtk_widget_set_margin_bottom(strip, 6);
    gtk_box_append(GTK_BOX(strip), GTK_WIDGET(error));
    // SYNC_CREATE copies the label's current hidden state at once, so the strip starts hidden and
    // follows every show and clear afterwards.
    g_object_bind_property(error, "visible", strip, "visible", G_BINDING_SYNC_CREATE);

    TravenaToolbarView* view = compat::toolbar_view_new();
    compat::toolbar_view_add_top_bar(view, header);
    compat::toolbar_view_add_top_bar(view, strip);
    compat::toolbar_view_set_content(view, scrolled);

    TravenaDialog* dialog = compat::dialog_new();
    compat::dialog_set_title(dialog, title);
    compat::dialog_set_content_width(dialog, width);
    compat::dialog_set_follows_content_size(dialog, true);
    compat::dialog_set_child(dialog, GTK_WIDGET(view));
    compat::dialog_set_default_widget(dialog, ok);

    // The map time feeds the 150 ms minimum of close_dialog, so a Cancel pressed right after
    // opening still waits for it.
    gobj::connect(dialog, "map", [](GtkWidget* w) { remember_map_time(GTK_WINDOW(w)); });
    // Connected with the dialog as the tied object, so the handler is bound to the dialog's
    // lifetime.
    gobj::connect_object(cancel, "clicked", G_OBJECT(dialog),
                         [dialog](GtkButton*) { close_dialog(GTK_WINDOW(dialog)); });
    return {dialog, GTK_BUTTON(ok)};
}

void focus_later(GtkWidget* widget) {
    // A weak reference, so a widget destroyed before the idle pass is skipped instead of focused.
    gobj::WeakRef<GtkWidget> weak(widget);
    gobj::idle_add([weak] {
        if (auto w = weak.lock()) gtk_widget_grab_focus(w.get());
        // Returning false removes the idle source, so the grab runs once.
        return false;
    });
}

}  // namespace dialogs
