#include "ui/app/state.hpp"

#include "ui/gobj.hpp"

#include "core/error.hpp"
#include "core/vault/vault.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace app {

std::optional<IdleClock::duration> idle_timeout_for(std::uint32_t minutes) {
    if (minutes == 0) return std::nullopt;
    // Nanoseconds hold about 292 years; a larger time-out never elapses anyway.
    constexpr auto most = std::chrono::duration_cast<std::chrono::minutes>(IdleClock::duration::max());
    if (static_cast<std::int64_t>(minutes) >= most.count()) return IdleClock::duration::max();
    return std::chrono::duration_cast<IdleClock::duration>(std::chrono::minutes(minutes));
}

IdleClock::time_point IdleClock::now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

AppState::AppState(Store s, std::vector<LoadWarning> warnings)
    : store(std::move(s)), load_warnings(std::move(warnings)) {
    activity.set(Activity{idle_timeout_for(store.borrow()->settings.vault_timeout_minutes),
                          IdleClock::now()});
}

// The timers hold only weak references and would end by themselves; their
// owners remove them with the state, so they never fire for a state that is
// gone.
AppState::~AppState() = default;

std::uint64_t subscribe(AppState& state, Listener listener) {
    std::uint64_t id = state.next_listener_id++;
    state.listeners.borrow_mut()->emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void subscribe_while_alive(const StatePtr& state, GtkWidget* widget,
                           std::function<void(GtkWidget*, StateEvent)> listener) {
    gobj::WeakRef<GtkWidget> weak(widget);
    std::uint64_t id = subscribe(*state, [weak, listener = std::move(listener)](StateEvent event) {
        if (auto w = weak.lock()) listener(w.get(), event);
    });
    // Weakly: a widget kept past the state must not keep the state.
    gobj::connect(widget, "destroy", [weak_state = std::weak_ptr<AppState>(state), id](GtkWidget*) {
        if (auto s = weak_state.lock()) unsubscribe(*s, id);
    });
}

void unsubscribe(AppState& state, std::uint64_t id) {
    std::erase_if(*state.listeners.borrow_mut(), [id](const auto& entry) { return entry.first == id; });
}

void subscribe_messages(AppState& state, MessageSink sink) {
    state.message_sinks.borrow_mut()->push_back(std::make_shared<MessageSink>(std::move(sink)));
}

void emit_state_event(AppState& state, StateEvent event) {
    // Listeners may subscribe, unsubscribe or emit while they run, so they are
    // called on a copy taken under a borrow that ends before the first call.
    std::vector<std::shared_ptr<Listener>> copy;
    {
        auto listeners = state.listeners.borrow();
        copy.reserve(listeners->size());
        for (const auto& entry : *listeners) copy.push_back(entry.second);
    }
    for (const auto& listener : copy) (*listener)(event);
}

void show_message(AppState& state, std::string_view text) {
    auto sinks = state.message_sinks.get();
    std::string owned(text);
    bool delivered = false;
    for (const auto& sink : sinks) delivered = (*sink)(owned) || delivered;
    if (!delivered) std::fprintf(stderr, "%s\n", owned.c_str());
}

void schedule_settings_save(const StatePtr& state) {
    std::weak_ptr<AppState> weak = state;
    // Replacing the owner removes the save pending before.
    state->pending_save.set(gobj::timeout(500, [weak] {
        if (auto s = weak.lock()) save_settings_now(*s);
        return false;
    }));
}

void save_settings_now(AppState& state) {
    state.pending_save.take();
    CoreResult<> saved;
    {
        auto store = state.store.borrow_mut();
        saved = store::save_settings(*store);
    }
    if (!saved) show_message(state, core_error_display(saved.error()));
}

bool update_settings(AppState& state, const std::function<void(Settings&)>& change, AfterSettingsChange after) {
    bool changed = false;
    {
        auto store = state.store.borrow_mut();
        Settings before = store->settings;
        change(store->settings);
        changed = store->settings != before;
    }
    if (!changed) return false;
    if (after.event == SettingsEvent::Emit) emit_state_event(state, StateEvent::SettingsChanged);
    if (after.save == SettingsSave::Now) {
        save_settings_now(state);
    } else if (auto shared = state.weak_from_this().lock()) {
        schedule_settings_save(shared);
    } else {
        // A state outside a shared pointer cannot be reached by a timer.
        save_settings_now(state);
    }
    return true;
}

std::shared_ptr<const keymap::Keymap> current_keymap(AppState& state) {
    const std::uint64_t writes = state.store.writes();
    if (!state.keymap || state.keymap_store_writes != writes) {
        state.keymap = std::make_shared<const keymap::Keymap>(keymap::compile(state.store.borrow()->settings));
        state.keymap_store_writes = writes;
    }
    return state.keymap;
}

void stamp_activity(AppState& state) { state.activity.borrow_mut()->last_activity = IdleClock::now(); }

bool is_idle(const AppState& state, IdleClock::time_point now) {
    auto activity = state.activity.borrow();
    return activity->idle_timeout && now - activity->last_activity >= *activity->idle_timeout;
}

bool vault_is_open(const AppState& state) {
    auto store = state.store.borrow();
    return vault::is_open(store->vault);
}

}  // namespace app
