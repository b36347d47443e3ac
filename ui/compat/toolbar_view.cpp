/*
 * A vertical widget laid out by a GtkBoxLayout: two inner vertical boxes hold the top and bottom
 * bars, and an optional content widget sits between them. Bars are appended to their box. Content
 * is inserted as the view's child right after the top box. The child order, and with it the layout
 * order, stays top box, content, bottom box.
 */
#include "ui/compat/toolbar_view.hpp"

struct _TravenaToolbarView {
    GtkWidget parent_instance;
    GtkWidget* top;
    GtkWidget* content;  // null or the content widget
    GtkWidget* bottom;
};

G_DEFINE_FINAL_TYPE(TravenaToolbarView, travena_toolbar_view, GTK_TYPE_WIDGET)

static void travena_toolbar_view_dispose(GObject* object) {
    auto* self = TRAVENA_TOOLBAR_VIEW(object);
    GtkWidget* child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(self)))) gtk_widget_unparent(child);
    self->top = self->content = self->bottom = nullptr;
    G_OBJECT_CLASS(travena_toolbar_view_parent_class)->dispose(object);
}

static void travena_toolbar_view_class_init(TravenaToolbarViewClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = travena_toolbar_view_dispose;
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), GTK_TYPE_BOX_LAYOUT);
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "toolbarview");
}

static void travena_toolbar_view_init(TravenaToolbarView* self) {
    gtk_orientable_set_orientation(GTK_ORIENTABLE(gtk_widget_get_layout_manager(GTK_WIDGET(self))),
                                   GTK_ORIENTATION_VERTICAL);
    self->top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    self->bottom = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_parent(self->top, GTK_WIDGET(self));
    gtk_widget_set_parent(self->bottom, GTK_WIDGET(self));
}

namespace compat {

TravenaToolbarView* toolbar_view_new() {
    return TRAVENA_TOOLBAR_VIEW(g_object_new(TRAVENA_TYPE_TOOLBAR_VIEW, nullptr));
}

void toolbar_view_add_top_bar(TravenaToolbarView* view, GtkWidget* bar) { gtk_box_append(GTK_BOX(view->top), bar); }

void toolbar_view_add_bottom_bar(TravenaToolbarView* view, GtkWidget* bar) {
    gtk_box_append(GTK_BOX(view->bottom), bar);
}

void toolbar_view_set_content(TravenaToolbarView* view, GtkWidget* content) {
    // Setting the same widget again does nothing. Passing null removes the current content and
    // leaves only the bars.
    if (view->content == content) return;
    if (view->content) gtk_widget_unparent(view->content);
    view->content = content;
    if (content) {
        // Inserting after the top box keeps the content ahead of the bottom box. vexpand makes it
        // take all spare height, so the bars keep their natural size.
        gtk_widget_insert_after(content, GTK_WIDGET(view), view->top);
        gtk_widget_set_vexpand(content, TRUE);
    }
}

GtkWidget* toolbar_view_get_content(TravenaToolbarView* view) { return view->content; }

}  // namespace compat
