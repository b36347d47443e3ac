/*
 * Each GOBJ_TYPE line specializes gobj::TypeOf for one C struct, and its get() calls the named
 * get_type function on every check, so check_instance tests the instance against that GType; in
 * NDEBUG builds the check is compiled out and only the cast remains.
 */
#pragma once
// The toolkit types that `gobj::Ref::as` and `gobj::own` check against.
// A type missing here fails to compile at its first checked cast.

#include "ui/gobj.hpp"

#include <adwaita.h>

GOBJ_TYPE(GObject, g_object_get_type);
GOBJ_TYPE(GtkWidget, gtk_widget_get_type);
GOBJ_TYPE(GtkWindow, gtk_window_get_type);
GOBJ_TYPE(GtkButton, gtk_button_get_type);
GOBJ_TYPE(GtkMenuButton, gtk_menu_button_get_type);
GOBJ_TYPE(GtkBox, gtk_box_get_type);
GOBJ_TYPE(GtkLabel, gtk_label_get_type);
GOBJ_TYPE(GtkImage, gtk_image_get_type);
GOBJ_TYPE(GtkPaned, gtk_paned_get_type);
GOBJ_TYPE(GtkStack, gtk_stack_get_type);
GOBJ_TYPE(GtkOverlay, gtk_overlay_get_type);
GOBJ_TYPE(GtkListBox, gtk_list_box_get_type);
GOBJ_TYPE(GtkListBoxRow, gtk_list_box_row_get_type);
GOBJ_TYPE(GtkScrolledWindow, gtk_scrolled_window_get_type);
GOBJ_TYPE(GtkSearchEntry, gtk_search_entry_get_type);
GOBJ_TYPE(GtkPasswordEntry, gtk_password_entry_get_type);
GOBJ_TYPE(GtkPopover, gtk_popover_get_type);
// Instance type checks accept subtypes, so an AdwApplication also passes a cast to GtkApplication.
GOBJ_TYPE(GtkApplication, gtk_application_get_type);
GOBJ_TYPE(AdwApplicationWindow, adw_application_window_get_type);
GOBJ_TYPE(AdwHeaderBar, adw_header_bar_get_type);
GOBJ_TYPE(AdwTabView, adw_tab_view_get_type);
GOBJ_TYPE(AdwTabBar, adw_tab_bar_get_type);
GOBJ_TYPE(AdwTabPage, adw_tab_page_get_type);
GOBJ_TYPE(AdwToastOverlay, adw_toast_overlay_get_type);
GOBJ_TYPE(AdwPreferencesPage, adw_preferences_page_get_type);
GOBJ_TYPE(AdwPreferencesGroup, adw_preferences_group_get_type);
GOBJ_TYPE(AdwEntryRow, adw_entry_row_get_type);
GOBJ_TYPE(AdwPasswordEntryRow, adw_password_entry_row_get_type);
GOBJ_TYPE(AdwActionRow, adw_action_row_get_type);
// Registering one type twice would define the same specialization twice and fail to compile.
GOBJ_TYPE(AdwComboRow, adw_combo_row_get_type);
