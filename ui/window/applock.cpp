#include "ui/window/applock.hpp"

#include "ui/window/main_window.hpp"

// Placeholders until the page exists. It stays an empty hidden box: the
// application never locks while app_lock_now is a placeholder, so there is
// nothing to cover and nothing to unlock.

std::unique_ptr<window::applock::LockPage> window::applock::build_lock_page() {
    auto page = std::make_unique<LockPage>();
    page->page = gobj::Ref<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_visible(page->page.get(), FALSE);
    return page;
}

void window::applock::connect_lock_page(const std::shared_ptr<MainWindow>&) {}
bool window::applock::on_unlock_activated(const std::shared_ptr<MainWindow>&) { return false; }
bool window::applock::try_unlock(const std::shared_ptr<MainWindow>&, const std::string&) { return false; }
void window::applock::apply_lock_state(const std::shared_ptr<MainWindow>&) {}
void window::applock::popdown_popovers(GtkWidget*) {}
