#include "ui/app/lock.hpp"

#include "ui/gobj.hpp"

#include "core/migrate.hpp"
#include "core/vault/vault.hpp"

namespace {

// A plain vault lock; true when a database had been open.
bool lock_vault_only(app::AppState& state) {
    auto store = state.store.borrow_mut();
    bool was_open = vault::is_open(store->vault);
    vault::lock(store->vault);
    return was_open;
}

}  // namespace

app::StatePtr app::make_state(Store store, std::vector<LoadWarning> warnings) {
    auto state = std::make_shared<AppState>(std::move(store), std::move(warnings));
    std::weak_ptr<AppState> weak = state;
    state->autolock_timer = gobj::timeout_seconds(30, [weak] {
        auto s = weak.lock();
        if (!s) return false;
        auto_lock_tick(s, IdleClock::now());
        return true;
    });
    return state;
}

bool startup_lock_needed(const app::AppState& state) {
    auto store = state.store.borrow();
    int lock_state = startup_lock_state(*store);
    return lock_state == 1 || lock_state == 2 || (vault::file_exists(store->vault) && !vault::is_open(store->vault));
}

bool app_lock_now(const app::StatePtr& state) {
    {
        auto store = state->store.borrow_mut();
        if (!vault::file_exists(store->vault)) return false;
        vault::lock(store->vault);
    }
    state->locked = true;
    app::emit_state_event(*state, app::StateEvent::VaultChanged);
    app::emit_state_event(*state, app::StateEvent::AppLockChanged);
    return true;
}

void lock_vault_action(const app::StatePtr& state) {
    if (app_lock_now(state)) return;
    if (lock_vault_only(*state)) app::emit_state_event(*state, app::StateEvent::VaultChanged);
}

CoreResult<> unlock_app(const app::StatePtr& state, const SecretString& master_password) {
    CoreResult<> unlocked;
    {
        auto store = state->store.borrow_mut();
        unlocked = vault::unlock(store->vault, master_password);
    }
    if (!unlocked) return unlocked;
    state->locked = false;
    touch_activity(*state);
    app::emit_state_event(*state, app::StateEvent::VaultChanged);
    app::emit_state_event(*state, app::StateEvent::AppLockChanged);
    return {};
}

void auto_lock_tick(const app::StatePtr& state, app::IdleClock::time_point now) {
    if (state->locked) return;
    {
        auto activity = state->activity.borrow();
        if (!timeout_elapsed(activity->idle_timeout, activity->last_activity, now)) return;
    }
    if (app_lock_now(state)) return;
    // The file was removed or renamed by another program while the database
    // is open: there is nothing to lock the application against, but the
    // decrypted passwords must not stay in memory past the time-out. Without
    // an open database nothing happens, so event 2 comes once and the askpass
    // broker is not shut down on every tick.
    if (lock_vault_only(*state)) app::emit_state_event(*state, app::StateEvent::VaultChanged);
}

void touch_activity(app::AppState& state) { app::stamp_activity(state); }

bool timeout_elapsed(std::optional<app::IdleClock::duration> idle_timeout, app::IdleClock::time_point last_activity,
                     app::IdleClock::time_point now) {
    if (!idle_timeout) return false;
    // An activity stamped after `now` counts as none elapsed.
    auto elapsed = now > last_activity ? now - last_activity : app::IdleClock::duration::zero();
    return elapsed >= *idle_timeout;
}
