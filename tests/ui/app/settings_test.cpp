#include "shell_support.hpp"

#include "ui/app/state.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using app::AfterSettingsChange;
using app::SettingsEvent;
using app::SettingsSave;
using app::StateEvent;
using shell_test::fresh_config;
using shell_test::inode_of;
using shell_test::run_until;

namespace {

}  // namespace

// Catches the variants being mixed up: an event where none was asked for
// (or none where one was), a debounced save written at once, or a save at
// once left to the timer.
TEST(UpdateSettings, EmitsAndSavesAsAsked) {
    struct Case {
        const char* what;
        AfterSettingsChange after;
        bool event;
        bool written_at_once;
    };
    const Case cases[] = {
        {"event, debounced", {SettingsEvent::Emit, SettingsSave::Debounced}, true, false},
        {"event, at once", {SettingsEvent::Emit, SettingsSave::Now}, true, true},
        {"quiet, debounced", {SettingsEvent::None, SettingsSave::Debounced}, false, false},
        {"quiet, at once", {SettingsEvent::None, SettingsSave::Now}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = fresh_config();
        auto settings_file = config->config_dir() / "settings.json";
        app::save_settings_now(*config->state);
        ino_t before = inode_of(settings_file);
        std::vector<StateEvent> events;
        app::subscribe(*config->state, [&](StateEvent e) { events.push_back(e); });

        EXPECT_TRUE(app::update_settings(
            *config->state, [](Settings& s) { s.font_size += 3; }, c.after));

        EXPECT_EQ(events.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(events.front(), StateEvent::SettingsChanged);
        }
        EXPECT_EQ(inode_of(settings_file) != before, c.written_at_once);
        EXPECT_EQ(config->state->pending_save.borrow()->active(), !c.written_at_once);
        if (!c.written_at_once) {
            EXPECT_TRUE(run_until([&] { return inode_of(settings_file) != before; }, 10s)) << "debounced save lost";
        }
    }
}

// Catches a change that alters nothing still emitting an event or writing
// the file (every settings event regenerates the style sheet).
TEST(UpdateSettings, NoChangeDoesNothing) {
    auto config = fresh_config();
    auto settings_file = config->config_dir() / "settings.json";
    ino_t before = inode_of(settings_file);
    int events = 0;
    app::subscribe(*config->state, [&](StateEvent) { ++events; });
    std::uint32_t width = config->state->store.borrow()->settings.sidebar_width;
    EXPECT_FALSE(app::update_settings(*config->state, [&](Settings& s) { s.sidebar_width = width; }));
    EXPECT_FALSE(app::set_setting(*config->state, &Settings::sidebar_width, width,
                                  {SettingsEvent::Emit, SettingsSave::Now}));
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(config->state->pending_save.borrow()->active());
    EXPECT_EQ(inode_of(settings_file), before);
}

// Catches the store still being borrowed when the event goes out: a
// listener that reads or changes the settings, as every page does, would
// end the process on the borrow check.
TEST(UpdateSettings, ListenersMayBorrowTheStore) {
    auto config = fresh_config();
    std::string seen;
    app::subscribe(*config->state, [&](StateEvent) {
        auto store = config->state->store.borrow_mut();
        seen = store->settings.font_family;
        store->settings.show_statusbar = !store->settings.show_statusbar;
    });
    app::set_setting(*config->state, &Settings::font_family, std::string("Iosevka"));
    EXPECT_EQ(seen, "Iosevka");
}

// Catches a row's storing callback that writes another field, skips the
// event pages rely on, or keeps no save.
TEST(UpdateSettings, SetterForPreferenceRows) {
    auto config = fresh_config();
    int events = 0;
    app::subscribe(*config->state, [&](StateEvent e) { events += e == StateEvent::SettingsChanged; });
    auto store_opacity = app::setting_setter(config->state, &Settings::background_opacity);
    store_opacity(0.5);
    EXPECT_DOUBLE_EQ(config->state->store.borrow()->settings.background_opacity, 0.5);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(config->state->pending_save.borrow()->active());
}

// Catches the state's timers outliving it: a pending save or the auto-lock
// timer firing for a state that is gone.
TEST(UpdateSettings, TimersEndWithTheState) {
    auto config = fresh_config();
    app::set_setting(*config->state, &Settings::sidebar_width, 333u);
    GSource* save = g_source_ref(config->state->pending_save.borrow()->get());
    GSource* autolock = g_source_ref(config->state->autolock_timer.get());
    ASSERT_NE(save, nullptr);
    ASSERT_NE(autolock, nullptr);
    config->state.reset();
    EXPECT_TRUE(g_source_is_destroyed(save));
    EXPECT_TRUE(g_source_is_destroyed(autolock));
    g_source_unref(save);
    g_source_unref(autolock);
}
