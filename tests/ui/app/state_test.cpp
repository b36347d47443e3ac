#include "shell_support.hpp"

#include "ui/app/state.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using app::StateEvent;
using shell_test::fresh_config;
using shell_test::inode_of;
using shell_test::run_until;

namespace {

// Counts the atomic rewrites of a file (each one is a new inode) while the
// main loop runs until `deadline`.
struct WriteCounter {
    std::filesystem::path file;
    ino_t last;
    int writes = 0;
    std::chrono::steady_clock::time_point first_write{};

    explicit WriteCounter(std::filesystem::path f) : file(std::move(f)), last(inode_of(file)) {}
    void poll() {
        ino_t now = inode_of(file);
        if (now != last) {
            last = now;
            if (writes++ == 0) first_write = std::chrono::steady_clock::now();
        }
    }
};

}  // namespace

// Catches reused or badly started listener ids and a wrong delivery order.
TEST(StateEvents, IdsStartAtOneGrowAndAreNotReused) {
    auto c = fresh_config();
    std::vector<int> calls;
    auto id1 = app::subscribe(*c->state, [&](StateEvent) { calls.push_back(1); });
    auto id2 = app::subscribe(*c->state, [&](StateEvent) { calls.push_back(2); });
    EXPECT_EQ(id1, 1u);
    EXPECT_EQ(id2, 2u);
    app::unsubscribe(*c->state, id2);
    auto id3 = app::subscribe(*c->state, [&](StateEvent) { calls.push_back(3); });
    EXPECT_EQ(id3, 3u);
    app::emit_state_event(*c->state, StateEvent::SettingsChanged);
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

// Catches delivery on the live list instead of a copy: a listener that
// removes itself, adds another or emits again during delivery.
TEST(StateEvents, ReentrantListenersSeeTheCopiedList) {
    auto c = fresh_config();
    auto& state = *c->state;
    std::vector<std::string> log;
    std::uint64_t self_id = 0;
    self_id = app::subscribe(state, [&](StateEvent e) {
        log.push_back("self " + std::to_string(int(e)));
        app::unsubscribe(state, self_id);
    });
    bool added = false;
    app::subscribe(state, [&](StateEvent e) {
        log.push_back("adder " + std::to_string(int(e)));
        if (!added) {
            added = true;
            app::subscribe(state, [&](StateEvent e2) { log.push_back("late " + std::to_string(int(e2))); });
        }
        if (e == StateEvent::ThemesChanged) app::emit_state_event(state, StateEvent::SettingsChanged);
    });
    app::subscribe(state, [&](StateEvent e) { log.push_back("last " + std::to_string(int(e))); });

    app::emit_state_event(state, StateEvent::ThemesChanged);
    // The nested event 1 is delivered completely inside the outer event 3;
    // the listener added during event 3 already hears the nested event 1.
    EXPECT_EQ(log, (std::vector<std::string>{"self 3", "adder 3", "adder 1", "last 1", "late 1", "last 3"}));
    log.clear();
    app::emit_state_event(state, StateEvent::InventoryChanged);
    EXPECT_EQ(log, (std::vector<std::string>{"adder 0", "last 0", "late 0"}));
}

// Catches a widget-bound listener that outlives its widget.
TEST(StateEvents, WidgetBoundListenerEndsWithTheWidget) {
    auto c = fresh_config();
    GtkWidget* window = gtk_window_new();
    int calls = 0;
    app::subscribe_while_alive(c->state, window, [&](GtkWidget* w, StateEvent) {
        EXPECT_EQ(w, window);
        ++calls;
    });
    app::emit_state_event(*c->state, StateEvent::SettingsChanged);
    gtk_window_destroy(GTK_WINDOW(window));
    app::emit_state_event(*c->state, StateEvent::SettingsChanged);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(c->state->listeners.borrow()->empty());
}

// Catches lost messages: without a sink, or when every sink declines (its
// window closing), the text goes to standard error; sinks run in order.
TEST(Messages, SinksInOrderAndStandardErrorAsFallback) {
    auto c = fresh_config();
    testing::internal::CaptureStderr();
    app::show_message(*c->state, "ohne Empfänger");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ohne Empfänger\n");

    std::vector<std::string> got;
    bool accept = true;
    app::subscribe_messages(*c->state, [&](const std::string& t) {
        got.push_back("a:" + t);
        return accept;
    });
    app::subscribe_messages(*c->state, [&](const std::string& t) {
        got.push_back("b:" + t);
        return false;
    });
    testing::internal::CaptureStderr();
    app::show_message(*c->state, "eins");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    accept = false;
    testing::internal::CaptureStderr();
    app::show_message(*c->state, "zwei");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zwei\n");
    EXPECT_EQ(got, (std::vector<std::string>{"a:eins", "b:eins", "a:zwei", "b:zwei"}));
}

// Catches a save that is not debounced (many writes) or not delayed to
// 500 ms after the last change. The changes come without running the main
// loop between them, so no load can spread them past the delay and let a
// correct save run early; the sleeps make a timer kept from the first change
// due long before one restarted by the last.
TEST(SettingsSave, TenChangesGiveOneWriteHalfASecondAfterTheLast) {
    auto c = fresh_config();
    WriteCounter counter(c->config_dir() / "settings.json");
    for (int i = 0; i < 10; ++i) {
        if (i > 0) std::this_thread::sleep_for(30ms);
        c->state->store.borrow_mut()->settings.sidebar_width = 200 + static_cast<std::uint32_t>(i);
        app::schedule_settings_save(c->state);
    }
    auto last_call = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until([&] { counter.poll(); return counter.writes > 0; })) << "no save at all";
    EXPECT_GE(counter.first_write - last_call, 490ms);
    run_until([&] { counter.poll(); return false; }, 600ms);
    EXPECT_EQ(counter.writes, 1);
    EXPECT_NE(slurp(c->config_dir() / "settings.json").find("\"sidebar_width\": 209"), std::string::npos);
}

// Catches a scheduled save that still runs after an immediate one.
TEST(SettingsSave, SaveNowCancelsTheScheduledSave) {
    auto c = fresh_config();
    WriteCounter counter(c->config_dir() / "settings.json");
    app::schedule_settings_save(c->state);
    app::save_settings_now(*c->state);
    counter.poll();
    EXPECT_EQ(counter.writes, 1);
    EXPECT_FALSE(c->state->pending_save.borrow()->active());
    run_until([&] { counter.poll(); return false; }, 700ms);
    EXPECT_EQ(counter.writes, 1);
}

// Catches a failed save that is swallowed instead of reaching the user.
TEST(SettingsSave, FailureBecomesAMessage) {
    auto c = fresh_config();
    const auto file = c->config_dir() / "settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // a directory where the file belongs
    std::vector<std::string> got;
    app::subscribe_messages(*c->state, [&](const std::string& t) {
        got.push_back(t);
        return true;
    });
    app::save_settings_now(*c->state);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].empty());
}

// Catches a wrong idle rule for auto-lock: no time-out never idles; five
// minutes idle exactly at 300 s.
TEST(Activity, IdleFollowsTheTimeOut) {
    for (std::uint32_t minutes : {0u, 5u}) {
        auto c = fresh_config([minutes](const std::filesystem::path& dir) {
            spit(dir / "settings.json", "{\"vault_timeout_minutes\": " + std::to_string(minutes) + "}");
        });
        auto stamped = c->state->activity.get().last_activity;
        EXPECT_FALSE(app::is_idle(*c->state, stamped + std::chrono::seconds(299))) << minutes;
        EXPECT_EQ(app::is_idle(*c->state, stamped + std::chrono::seconds(300)), minutes == 5) << minutes;
        EXPECT_EQ(app::is_idle(*c->state, stamped + std::chrono::hours(100)), minutes == 5) << minutes;
        app::stamp_activity(*c->state);
        EXPECT_GE(c->state->activity.get().last_activity, stamped);
    }
}
