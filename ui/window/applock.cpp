#include "ui/window/applock.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/gtypes.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/main_window_private.hpp"
#include "ui/window/tabs.hpp"

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace window::applock {

namespace {

// The box that centres the page's icon, texts, entry and button.
GtkWidget* centred_box(const LockPage& page) { return gtk_widget_get_parent(page.entry.get()); }

void on_applock_unlock_activate(const WeakWindow& weak) {
    if (auto w = lock(weak)) on_unlock_activated(w);
}

void set_content_hidden(const MainWindow& w, bool hidden) {
    auto* content = GTK_WIDGET(w.root.get());
    gtk_widget_set_sensitive(content, !hidden);
    // An insensitive widget is still read out by a screen reader, the
    // terminals and tab titles included; hidden, the subtree leaves the
    // accessibility tree.
    if (hidden)
        gtk_accessible_update_state(GTK_ACCESSIBLE(content), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    else
        gtk_accessible_reset_state(GTK_ACCESSIBLE(content), GTK_ACCESSIBLE_STATE_HIDDEN);
}

void focus_selected_pane(const WindowPtr& w) {
    AdwTabPage* selected = adw_tab_view_get_selected_page(w->tab_view.get());
    if (!selected) return;
    auto tab = tab_for_page(*w, selected);
    if (!tab) return;
    layout::PaneId focused = tab->layout.borrow()->focused;
    terminal::PanePtr pane;
    {
        auto panes = tab->panes.borrow();
        for (const auto& [id, p] : *panes)
            if (id == focused) pane = p;
    }
    if (pane) gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
}

void show_page(const WindowPtr& w) {
    LockPage& page = *w->lock_page;
    if (gtk_widget_get_visible(page.page.get())) return;

    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w->window));
    page.remembered_focus.set(gobj::WeakRef<GtkWidget>(focus));

    prefs::close_preferences(*w->app);

    if (auto open_chooser = w->chooser.take()) {
        if (open_chooser->popover) gtk_popover_popdown(open_chooser->popover.get());
    }
    popdown_popovers(GTK_WIDGET(w->root.get()));

    // Closing a dialog may change the window's list, so it is copied first.
    const auto open_dialogs = compat::dialogs_of(GTK_WINDOW(w->window));
    for (GtkWindow* dialog : open_dialogs) dialogs::close_dialog(dialog);

    set_content_hidden(*w, true);
    gtk_widget_set_visible(page.page.get(), TRUE);
    gtk_editable_set_text(GTK_EDITABLE(page.entry.get()), "");
    gtk_widget_set_visible(page.error_label.get(), FALSE);
    gtk_widget_grab_focus(page.entry.get());
}

void hide_page(const WindowPtr& w) {
    LockPage& page = *w->lock_page;
    if (!gtk_widget_get_visible(page.page.get())) return;

    gtk_editable_set_text(GTK_EDITABLE(page.entry.get()), "");
    gtk_widget_set_visible(page.error_label.get(), FALSE);
    gtk_widget_set_visible(page.page.get(), FALSE);
    set_content_hidden(*w, false);

    if (auto remembered = page.remembered_focus.take().lock()) {
        if (gtk_widget_get_mapped(remembered.get())) {
            gtk_widget_grab_focus(remembered.get());
            return;
        }
    }
    focus_selected_pane(w);
}

}  // namespace

std::unique_ptr<LockPage> build_lock_page() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(page, "app-lock-page");
    gtk_widget_add_css_class(page, "background");
    gtk_widget_set_hexpand(page, TRUE);
    gtk_widget_set_vexpand(page, TRUE);
    gtk_widget_set_visible(page, FALSE);

    GtkWidget* header = adw_header_bar_new();
    // No title: libadwaita 1.2 has no switch for it (1.4), so an empty
    // widget takes the title's place.
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    adw_header_bar_set_decoration_layout(ADW_HEADER_BAR(header), ":close");
    gtk_box_append(GTK_BOX(page), header);

    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_vexpand(body, TRUE);
    gtk_widget_set_halign(body, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(body, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(body, 380, -1);
    gtk_box_append(GTK_BOX(page), body);

    GtkWidget* icon = gtk_image_new_from_icon_name("changes-prevent-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 72);
    gtk_box_append(GTK_BOX(body), icon);
    GtkWidget* title = gtk_label_new("Travena gesperrt");
    gtk_widget_add_css_class(title, "title-1");
    gtk_box_append(GTK_BOX(body), title);
    GtkWidget* hint = gtk_label_new("Gib das Passwort ein, um Travena zu entsperren.");
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_justify(GTK_LABEL(hint), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(body), hint);

    GtkWidget* entry = gtk_password_entry_new();
    gtk_widget_set_name(entry, "app-lock-entry");
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    g_object_set(entry, "placeholder-text", "Passwort...", nullptr);
    gtk_box_append(GTK_BOX(body), entry);

    GtkWidget* error = gtk_label_new("");
    gtk_widget_set_name(error, "app-lock-error");
    gtk_widget_add_css_class(error, "error");
    gtk_label_set_wrap(GTK_LABEL(error), TRUE);
    gtk_widget_set_visible(error, FALSE);
    gtk_box_append(GTK_BOX(body), error);

    GtkWidget* unlock = gtk_button_new_with_label("Entsperren");
    gtk_widget_set_name(unlock, "app-lock-unlock");
    gtk_widget_add_css_class(unlock, "suggested-action");
    gtk_widget_set_halign(unlock, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(unlock, 120, -1);
    gtk_box_append(GTK_BOX(body), unlock);

    auto record = std::make_unique<LockPage>();
    record->page = gobj::Ref<GtkWidget>::adopt(page);
    record->entry = gobj::own<GtkWidget>(entry);
    record->error_label = gobj::own<GtkWidget>(error);
    return record;
}

void connect_lock_page(const WindowPtr& w) {
    WeakWindow weak = w;
    gobj::connect(w->lock_page->entry.get(), "activate",
                  [weak](GtkPasswordEntry*) { on_applock_unlock_activate(weak); });
    for (GtkWidget* child = gtk_widget_get_first_child(centred_box(*w->lock_page)); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_BUTTON(child))
            gobj::connect(child, "clicked", [weak](GtkButton*) { on_applock_unlock_activate(weak); });
    }
}

bool on_unlock_activated(const WindowPtr& w) {
    // Straight from the entry's buffer into wiping memory.
    SecretString typed(std::string_view(gtk_editable_get_text(GTK_EDITABLE(w->lock_page->entry.get()))));
    return try_unlock(w, typed);
}

bool try_unlock(const WindowPtr& w, const SecretString& text) {
    if (text.empty()) return false;
    const SecretString typed(text);
    auto unlocked = unlock_app(w->app, typed);
    if (unlocked) return true;
    LockPage& page = *w->lock_page;
    gtk_label_set_text(GTK_LABEL(page.error_label.get()), core_error_display(unlocked.error()).c_str());
    gtk_widget_set_visible(page.error_label.get(), TRUE);
    gtk_editable_select_region(GTK_EDITABLE(page.entry.get()), 0, -1);
    gtk_widget_grab_focus(page.entry.get());
    return false;
}

void apply_lock_state(const WindowPtr& w) {
    if (w->app->locked) show_page(w);
    else hide_page(w);
}

void popdown_popovers(GtkWidget* widget) {
    if (GTK_IS_POPOVER(widget) && gtk_widget_get_visible(widget)) gtk_popover_popdown(GTK_POPOVER(widget));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        popdown_popovers(child);
}

}  // namespace window::applock
