#include "ui/lock_window.hpp"

#include <cstdio>

// Placeholder until the window exists. The application must not open
// unlocked, so it ends as if the lock window had been closed.
std::shared_ptr<lock_window::LockWindow> lock_window::build_lock_window(GtkApplication* application,
                                                                        const app::StatePtr&, std::function<void()>) {
    std::fputs("Startsperre: das Sperrfenster ist noch nicht verfügbar.\n", stderr);
    g_application_quit(G_APPLICATION(application));
    return nullptr;
}

// Placeholder: never unlocks.
bool lock_window::try_unlock_app(LockWindow&, const std::string&) { return false; }
