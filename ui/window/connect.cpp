#include "ui/window/connect.hpp"

#include "ui/dialogs/duplicate.hpp"
#include "ui/window/main_window.hpp"

#include "core/store/relays.hpp"
#include "core/vault/vault.hpp"

#include <utility>

namespace window {

namespace {

bool vault_is_open(const WindowPtr& w) {
    auto store = w->app->store.borrow();
    return vault::is_open(store->vault);
}

// The hooks are cloned out of their cell before the call, so a hook may
// re-enter the window (and its cell) while it runs.
std::shared_ptr<WindowHooks> hooks_of(const WindowPtr& w) { return w->hooks.get(); }

// Runs the work now when the vault is open, else hands it to the gate,
// which runs it after an unlock and drops it when dismissed.
void when_unlocked(const WindowPtr& w, VaultUnlockReason reason, std::function<void()> work) {
    if (vault_is_open(w)) {
        work();
        return;
    }
    auto hooks = hooks_of(w);
    if (hooks && hooks->ensure_unlocked) hooks->ensure_unlocked(w, reason, std::move(work));
}

}  // namespace
}  // namespace window

void window::connect_relay(const WindowPtr& w, const std::string& relay_id, SwitchForm form) {
    std::string name;
    {
        auto store = w->app->store.borrow();
        const Connection* relay = store::connection_by_id(*store, relay_id);
        if (!relay) return;
        name = relay->name;
    }
    TabPtr tab = tab_showing_connection(w, relay_id);
    if (!tab) {
        open_connection_in_new_tab(w, relay_id);
        return;
    }
    auto hooks = hooks_of(w);
    if (!hooks || !hooks->ask_duplicate) return;
    // The answer keeps the window and the tab alive until it has run or the
    // question is gone.
    hooks->ask_duplicate(w, std::move(name), [w, tab, relay_id, form](bool switch_to_tab) {
        switch_to_tab_or_open(relay_id, w, tab, switch_to_tab, form);
    });
}

void window::open_tab_when_unlocked(const WindowPtr& w, VaultUnlockReason reason, std::string relay_id) {
    // Once the vault is open the opening goes straight to the session: the
    // already-open question and the password kind were settled before.
    when_unlocked(w, reason, [w, relay_id = std::move(relay_id)] {
        auto pane = terminal::create_session(w->app, relay_id);
        const layout::PaneId pane_id = w->next_pane_id++;
        tabs::add_tab(w, pane, pane_id, relay_id);
    });
}

// The pending split or grid checks on arrival that its tab and target pane
// still exist, since either may have closed while the gate was asking.
void window::split_when_unlocked(const WindowPtr& w, VaultUnlockReason reason, PendingSplit pending) {
    when_unlocked(w, reason, [w, pending = std::move(pending)] { split::run_pending_split(w, pending); });
}

void window::grid_split_when_unlocked(const WindowPtr& w, VaultUnlockReason reason, PendingGrid pending) {
    when_unlocked(w, reason, [w, pending = std::move(pending)] { split::run_pending_grid(w, pending); });
}

void window::ask_duplicate_hook(const WindowPtr& w, std::string relay_name, std::function<void(bool)> answer) {
    dialogs::duplicate::ask_open_duplicate(GTK_WINDOW(w->window), std::move(relay_name), std::move(answer));
}

void window::ensure_unlocked_hook(const WindowPtr& w, VaultUnlockReason reason, std::function<void()> operation) {
    dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(w->window), w->app, reason, std::move(operation));
}
