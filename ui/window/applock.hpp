#pragma once
// The in-window lock page: covers the main window's content while the
// application lock is on and lifts it with the master password.

#include "ui/cell.hpp"
#include "ui/gobj.hpp"

#include "base/secret.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace window {
struct MainWindow;
}

namespace window::applock {

struct LockPage {
    gobj::Ref<GtkWidget> page;
    gobj::Ref<GtkWidget> entry;        // "app-lock-entry"
    gobj::Ref<GtkWidget> error_label;  // "app-lock-error"
    // The widget that had the focus when the page came up.
    ui::Cell<gobj::WeakRef<GtkWidget>> remembered_focus;
};

std::unique_ptr<LockPage> build_lock_page();
void connect_lock_page(const std::shared_ptr<MainWindow>& window);
// Reads the entry and tries it; true when the unlock succeeded.
bool on_unlock_activated(const std::shared_ptr<MainWindow>& window);
// The typed master password stays in wiping memory.
bool try_unlock(const std::shared_ptr<MainWindow>& window, const SecretString& text);
// Shows or hides the page to match the application-lock flag. While it is
// shown, the content is insensitive and hidden from assistive technologies,
// so the terminals' text cannot be read through the accessibility tree.
void apply_lock_state(const std::shared_ptr<MainWindow>& window);
void popdown_popovers(GtkWidget* widget);

}  // namespace window::applock
