#include "ui/window/connect.hpp"

#include "ui/dialogs/duplicate.hpp"
#include "ui/window/main_window.hpp"

// Placeholders until relays open: with no tabs there is nothing to switch
// to and no deferred opening to run.
void window::connect_relay(const WindowPtr&, const std::string&, SwitchForm) {}
void window::open_tab_when_unlocked(const WindowPtr&, VaultUnlockReason, std::string) {}
void window::split_when_unlocked(const WindowPtr&, VaultUnlockReason, PendingSplit) {}
void window::grid_split_when_unlocked(const WindowPtr&, VaultUnlockReason, PendingGrid) {}

void window::ask_duplicate_hook(const WindowPtr& w, std::string relay_name, std::function<void(bool)> answer) {
    dialogs::duplicate::ask_open_duplicate(GTK_WINDOW(w->window), std::move(relay_name), std::move(answer));
}

void window::ensure_unlocked_hook(const WindowPtr& w, VaultUnlockReason reason, std::function<void()> operation) {
    dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(w->window), w->app, reason, std::move(operation));
}
