#pragma once
// The one shared state of the user interface: the store with its settings,
// inventory and vault, the load warnings, the state events that keep every
// window, page and terminal in step, the user messages, the delayed settings
// save, the keymap parsed from the settings and the activity stamp that
// drives auto-lock. Main thread only.

#include "ui/cell.hpp"
#include "ui/gobj.hpp"

#include "core/keymap.hpp"
#include "core/store/store.hpp"
#include "core/theme.hpp"

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace app {

enum class StateEvent : std::uint8_t {
    InventoryChanged = 0,
    SettingsChanged = 1,
    VaultChanged = 2,  // opened or locked
    ThemesChanged = 3,
    AppLockChanged = 4,
};

using Listener = std::function<void(StateEvent)>;
// Returns whether the message reached the user; a sink whose window is gone
// or closing returns false, and the message then goes to standard error.
using MessageSink = std::function<bool(const std::string&)>;

// The clock of the idle time-out. It reads CLOCK_BOOTTIME, which goes on
// counting while the machine sleeps; steady_clock (CLOCK_MONOTONIC) stops
// then, so a laptop that slept for hours would wake up unlocked.
struct IdleClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<IdleClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

struct Activity {
    std::optional<IdleClock::duration> idle_timeout;
    IdleClock::time_point last_activity;
};

struct AppState : std::enable_shared_from_this<AppState> {
    AppState(Store store, std::vector<LoadWarning> warnings);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    ui::Cell<Store> store;
    ui::Cell<std::vector<LoadWarning>> load_warnings;
    ui::Cell<std::vector<std::pair<std::uint64_t, std::shared_ptr<Listener>>>> listeners;
    ui::Cell<std::vector<std::shared_ptr<MessageSink>>> message_sinks;
    ui::Cell<gobj::Source> pending_save;
    // Every settings event regenerates the style sheet from the theme set;
    // the cache reads the theme files again only when they changed.
    ui::Cell<theme::ThemeCache> theme_cache;
    // Started by make_state in ui/app/lock.hpp, which owns auto-lock.
    gobj::Source autolock_timer;
    std::uint64_t next_listener_id = 1;
    ui::Cell<Activity> activity;
    bool locked = false;
    // Parsed again after the store was written to, when a key first asks;
    // settings may change without an event (and tests write them directly).
    std::shared_ptr<const keymap::Keymap> keymap;
    std::uint64_t keymap_store_writes = 0;
};

using StatePtr = std::shared_ptr<AppState>;

// How windows, pages and dialogs follow the state events: the listener runs
// with the widget while the widget lives and is removed when the widget is
// destroyed.
void subscribe_while_alive(const StatePtr& state, GtkWidget* widget, std::function<void(GtkWidget*, StateEvent)> listener);
// Its parts, for a listener that belongs to no widget.
std::uint64_t subscribe(AppState& state, Listener listener);
void unsubscribe(AppState& state, std::uint64_t id);
void subscribe_messages(AppState& state, MessageSink sink);

// Whether the vault's database is open (unlocked).
bool vault_is_open(const AppState& state);

void emit_state_event(AppState& state, StateEvent event);
void show_message(AppState& state, std::string_view text);

// Saves settings.json 500 ms after the last call.
void schedule_settings_save(const StatePtr& state);
// Saves at once and cancels a scheduled save; a failure becomes a message.
void save_settings_now(AppState& state);

// What follows a change of the settings: event 1 or none, and the save
// 500 ms after the last change or at once.
enum class SettingsEvent : std::uint8_t { Emit, None };
enum class SettingsSave : std::uint8_t { Debounced, Now };
struct AfterSettingsChange {
    SettingsEvent event = SettingsEvent::Emit;
    SettingsSave save = SettingsSave::Debounced;
};

// The one way a control changes the settings: runs `change` on them under a
// borrow that ends before anything else happens, then, only when they
// differ from before, emits and saves as `after` says. Returns whether they
// changed.
bool update_settings(AppState& state, const std::function<void(Settings&)>& change, AfterSettingsChange after = {});

template <typename V, typename U>
bool set_setting(AppState& state, V Settings::*field, U&& value, AfterSettingsChange after = {}) {
    return update_settings(
        state, [&](Settings& settings) { settings.*field = std::forward<U>(value); }, after);
}

// The storing callback of a preference row for one field; it holds the
// state, as the row's other callbacks do.
template <typename V>
std::function<void(V)> setting_setter(const StatePtr& state, V Settings::*field, AfterSettingsChange after = {}) {
    return [state, field, after](V value) { set_setting(*state, field, std::move(value), after); };
}

// The idle time-out of a number of minutes: none for 0, and at most what the
// clock's duration holds.
std::optional<IdleClock::duration> idle_timeout_for(std::uint32_t minutes);

// The keymap of the current settings. A key press holds it while its
// action runs, so an action that changes the settings cannot pull it away.
std::shared_ptr<const keymap::Keymap> current_keymap(AppState& state);

void stamp_activity(AppState& state);
// Whether no activity was stamped for at least the idle time-out; never
// without a time-out.
bool is_idle(const AppState& state, IdleClock::time_point now);

}  // namespace app
