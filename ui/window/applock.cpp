#include "ui/window/applock.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/gtypes.hpp"
#include "ui/lock_body.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/window/chooser.hpp"
#include "ui/window/main_window_private.hpp"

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

    // Never given back to a header button, however it got there (a click,
    // the lock button's own among them, or Tab): it would take the next key
    // typed for the terminal or the search, and Space on the lock button
    // locks again.
    if (auto remembered = page.remembered_focus.take().lock()) {
        if (gtk_widget_get_mapped(remembered.get()) &&
            !gtk_widget_is_ancestor(remembered.get(), GTK_WIDGET(w->header.get()))) {
            gtk_widget_grab_focus(remembered.get());
            return;
        }
    }
    focus_typing_target(*w);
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

    const ui::LockBody body =
        ui::build_lock_body({"changes-prevent-symbolic", "Gib das Passwort ein, um Travena zu entsperren.", true});
    gtk_widget_set_vexpand(body.box, TRUE);
    gtk_box_append(GTK_BOX(page), body.box);
    gtk_widget_set_name(body.entry, "app-lock-entry");
    gtk_widget_set_name(body.error_label, "app-lock-error");

    GtkWidget* unlock = gtk_button_new_with_label("Entsperren");
    gtk_widget_set_name(unlock, "app-lock-unlock");
    gtk_widget_add_css_class(unlock, "suggested-action");
    gtk_widget_set_halign(unlock, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(unlock, 120, -1);
    gtk_box_append(GTK_BOX(body.box), unlock);

    auto record = std::make_unique<LockPage>();
    record->page = gobj::Ref<GtkWidget>::adopt(page);
    record->entry = gobj::own<GtkWidget>(body.entry);
    record->error_label = gobj::own<GtkWidget>(body.error_label);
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
    ui::show_unlock_failure(page.error_label.get(), page.entry.get(), core_error_display(unlocked.error()));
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
