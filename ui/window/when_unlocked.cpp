#include "ui/window/when_unlocked.hpp"

#include "ui/window/main_window_record.hpp"
#include "ui/window/tabs.hpp"

#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"
#include "core/vault/vault.hpp"

#include <functional>
#include <utility>

namespace window {

namespace {

// Runs the work now when the vault is open, else hands it to the gate,
// which runs it after an unlock and drops it when dismissed.
void when_unlocked(const WindowPtr& w, VaultUnlockReason reason, std::function<void()> work) {
    if (app::vault_is_open(*w->app)) {
        work();
        return;
    }
    // Cloned out of its cell before the call, so the hook may re-enter the
    // window (and its cell) while it runs.
    auto hooks = w->hooks.get();
    if (hooks && hooks->ensure_unlocked) hooks->ensure_unlocked(w, reason, std::move(work));
}

}  // namespace
}  // namespace window

bool window::waits_for_vault(const MainWindow& w, const std::string& relay_id) {
    auto store = w.app->store.borrow();
    const Connection* relay = store::connection_by_id(*store, relay_id);
    if (!relay) return false;
    return connection_password_kind(*store, *relay) == PasswordSource::Kind::VaultReference &&
           !vault::is_open(store->vault);
}

void window::open_tab_when_unlocked(const WindowPtr& w, VaultUnlockReason reason, std::string relay_id) {
    when_unlocked(w, reason, [w, relay_id = std::move(relay_id)] { tabs::open_new_tab(w, relay_id); });
}

void window::split_when_unlocked(const WindowPtr& w, VaultUnlockReason reason, PendingSplit pending) {
    when_unlocked(w, reason, [w, pending = std::move(pending)] { split::run_pending_split(w, pending); });
}

void window::grid_split_when_unlocked(const WindowPtr& w, VaultUnlockReason reason, PendingGrid pending) {
    when_unlocked(w, reason, [w, pending = std::move(pending)] { split::run_pending_grid(w, pending); });
}
