/*
 * Builds the static about page from two preference groups. The first is a centred header with the
 * icon, name, version and description, stacked in a vertical box. The second is a project group of
 * fact rows, which show facts but do not respond to activation.
 */
#include "ui/prefs/about.hpp"

#include "ui/app/identity.hpp"
#include "ui/buttons.hpp"
#include "ui/markup.hpp"

namespace prefs {

namespace {

// Markup is turned off before the title and subtitle are set, so both appear exactly as written.
GtkWidget* fact_row(const char* title, const char* subtitle, const char* icon) {
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_action_row_set_subtitle(row, subtitle);
    // The row only displays a fact, so it is not made activatable and a click or Enter does
    // nothing.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    // The image is created inline and handed straight to the row as its prefix.
    adw_action_row_add_prefix(row, gtk_image_new_from_icon_name(icon));
    return GTK_WIDGET(row);
}

}  // namespace

AdwPreferencesPage* build_about_page(const app::StatePtr&) {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());

    auto* header = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    // A spacing of 2 keeps icon, name and version close together. Margins on single widgets add
    // the larger gaps.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    // The installed application icon, found in the icon theme by the
    // application id.
    GtkWidget* icon = gtk_image_new_from_icon_name(app::APPLICATION_ID);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 96);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(icon, 8);
    // The widget name gives CSS and lookups a fixed handle and is never shown.
    gtk_widget_set_name(icon, "about-icon");
    // An image has no text of its own, so this label is what screen readers announce.
    ui::set_accessible_label(icon, "Travena-Symbol");
    gtk_box_append(GTK_BOX(box), icon);

    GtkWidget* name = gtk_label_new("Travena");
    gtk_widget_add_css_class(name, "title-1");
    gtk_widget_set_halign(name, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(name, 8);
    gtk_box_append(GTK_BOX(box), name);

    // gtk_label_new does not parse markup, so the version string appears as written.
    GtkWidget* version = gtk_label_new(ABOUT_VERSION);
    gtk_widget_add_css_class(version, "dim-label");
    gtk_widget_set_halign(version, GTK_ALIGN_CENTER);
    gtk_widget_set_name(version, "about-version");
    gtk_box_append(GTK_BOX(box), version);

    GtkWidget* description = gtk_label_new("Connection- und Terminal-Manager für Linux");
    // Wrapping with centred justification keeps the description within the group's width when the
    // window is narrow.
    gtk_label_set_wrap(GTK_LABEL(description), TRUE);
    gtk_label_set_justify(GTK_LABEL(description), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(description, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(description, 8);
    gtk_box_append(GTK_BOX(box), description);
    adw_preferences_group_add(header, box);
    adw_preferences_page_add(page, header);

    auto* project = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(project, "Über das Projekt");
    // The arguments are title, subtitle and icon name, so the name shows as the title and the role
    // as the subtitle.
    GtkWidget* developer = fact_row("morlo7", "Entwicklung", "avatar-default-symbolic");
    gtk_widget_set_name(developer, "about-developer");
    adw_preferences_group_add(project, developer);
    GtkWidget* technology = fact_row("C++, GTK 4, libadwaita, VTE", "Farbschemata: Catppuccin Macchiato und Gogh",
                                     "applications-engineering-symbolic");
    gtk_widget_set_name(technology, "about-technology");
    adw_preferences_group_add(project, technology);
    adw_preferences_page_add(page, project);
    return page;
}

}  // namespace prefs
