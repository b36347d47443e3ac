#pragma once
// The application lock: locking the vault and the windows at once, lifting
// the lock with the master password, auto-lock after idle time (its timer
// starts with the state, so the state is built here), and the start-up rule
// for the lock window.

#include "ui/app/state.hpp"

#include "base/secret.hpp"
#include "core/error.hpp"

#include <chrono>
#include <optional>

namespace app {
// Builds the state and starts its 30-second auto-lock timer.
StatePtr make_state(Store store, std::vector<LoadWarning> warnings);
}  // namespace app

// Whether the start-up lock window must come before the main window.
bool startup_lock_needed(const app::AppState& state);
// Locks vault and application when a vault file exists; true when it locked.
bool app_lock_now(const app::StatePtr& state);
// The header's vault button and the security page: the application lock with
// a vault file, else a plain vault lock.
void lock_vault_action(const app::StatePtr& state);
CoreResult<> unlock_app(const app::StatePtr& state, const SecretString& master_password);
// With the idle time-out elapsed and the application unlocked: locks the
// application when the vault file exists, and only the vault when its file
// vanished while the database is open.
void auto_lock_tick(const app::StatePtr& state, app::IdleClock::time_point now);
void touch_activity(app::AppState& state);
bool timeout_elapsed(std::optional<app::IdleClock::duration> idle_timeout, app::IdleClock::time_point last_activity,
                     app::IdleClock::time_point now);
