#pragma once
// A toolbar view for libadwaita 1.2, which lacks AdwToolbarView (1.4): top
// bars in the order they were added, the content, then bottom bars.

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define TRAVENA_TYPE_TOOLBAR_VIEW (travena_toolbar_view_get_type())
G_DECLARE_FINAL_TYPE(TravenaToolbarView, travena_toolbar_view, TRAVENA, TOOLBAR_VIEW, GtkWidget)
G_END_DECLS

namespace compat {

TravenaToolbarView* toolbar_view_new();
void toolbar_view_add_top_bar(TravenaToolbarView* view, GtkWidget* bar);
void toolbar_view_add_bottom_bar(TravenaToolbarView* view, GtkWidget* bar);
void toolbar_view_set_content(TravenaToolbarView* view, GtkWidget* content);
GtkWidget* toolbar_view_get_content(TravenaToolbarView* view);

}  // namespace compat
