#include "ui/app/lock.hpp"

#include "core/migrate.hpp"
#include "core/vault/vault.hpp"

// The real rule: the start-up decision depends on it and it needs nothing
// but the store.
bool startup_lock_needed(const app::AppState& state) {
    auto store = state.store.borrow();
    int lock_state = startup_lock_state(*store);
    return lock_state == 1 || lock_state == 2 || (vault::file_exists(store->vault) && !vault::is_open(store->vault));
}

// Placeholder until the lock page exists: locking without a page to unlock
// from would leave a window that looks open but is not, so nothing locks.
// With a vault file the start-up lock window comes first and, as long as it
// is a placeholder, ends the application, so no main window offers this.
bool app_lock_now(const app::StatePtr&) { return false; }

// Placeholder, for the same reason as app_lock_now.
void lock_vault_action(const app::StatePtr&) {}

// Placeholder: never unlocks, so nothing opens unlocked by mistake.
CoreResult<> unlock_app(const app::StatePtr&, const SecretString&) {
    return std::unexpected(CoreError::WrongMasterPassword());
}

// Placeholder: nothing to lock while app_lock_now is one.
void auto_lock_tick(const app::StatePtr&, std::chrono::steady_clock::time_point) {}

void touch_activity(app::AppState& state) { app::stamp_activity(state); }

bool timeout_elapsed(std::optional<std::chrono::steady_clock::duration> idle_timeout,
                     std::chrono::steady_clock::time_point last_activity, std::chrono::steady_clock::time_point now) {
    return idle_timeout && now - last_activity >= *idle_timeout;
}
