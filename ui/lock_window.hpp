#pragma once
// The start-up lock window: asks for the master password before the main
// window exists; closing it without an unlock ends the application.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/gobj.hpp"

#include "base/secret.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

typedef struct _AdwApplicationWindow AdwApplicationWindow;

namespace lock_window {

// The widgets are held weakly: the window's handlers own this record, so a
// strong reference back would keep the window from ever being finalized.
struct LockWindow {
    gobj::WeakRef<AdwApplicationWindow> window;
    gobj::WeakRef<GtkPasswordEntry> password_entry;
    gobj::WeakRef<GtkLabel> error_label;
    app::StatePtr app;
    ui::Cell<std::function<void()>> on_unlocked;  // taken out and run at most once
    bool unlocked = false;
};

// Shows the window and holds the application locked until the unlock, which
// lifts the lock and runs `on_unlocked` once; quits the application when the
// window closes without one. The window keeps its
// record alive; the caller may drop the result.
std::shared_ptr<LockWindow> build_lock_window(GtkApplication* application, const app::StatePtr& state,
                                              std::function<void()> on_unlocked);
// The typed master password stays in wiping memory.
bool try_unlock_app(LockWindow& lock_window, const SecretString& text);

}  // namespace lock_window
