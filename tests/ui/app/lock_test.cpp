// The application lock on a real store and vault file: locking and
// unlocking with their events, the auto-lock tick with injected times, the
// vanished vault file, the start-up decision and the idle clock.

#include "shell_support.hpp"

#include "core/vault/vault_fixture.hpp"

#include "ui/app/lock.hpp"

#include "core/vault/vault.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using app::IdleClock;
using app::StateEvent;
using shell_test::fresh_config;

namespace {

constexpr const char* MASTER = "Haupt-Passwort";

// A configuration whose settings.json holds `settings_json`, and a vault
// file (left open, as after creating it) when asked.
struct LockConfig {
    std::unique_ptr<shell_test::Config> config;
    std::vector<int> events;

    explicit LockConfig(bool with_vault, const std::string& settings_json = "{}") {
        config = fresh_config([&](const std::filesystem::path& dir) { spit(dir / "settings.json", settings_json); });
        if (with_vault) {
            auto store = config->state->store.borrow_mut();
            EXPECT_TRUE(vault::create(store->vault, secret(MASTER), fast_settings()));
        }
        app::subscribe(*config->state, [this](StateEvent e) { events.push_back(static_cast<int>(e)); });
    }
    const app::StatePtr& state() const { return config->state; }
    bool vault_open() const { return vault::is_open(config->state->store.borrow()->vault); }
    std::filesystem::path vault_file() const { return config->state->store.borrow()->vault.path; }
    IdleClock::time_point last_activity() const { return config->state->activity.get().last_activity; }
};

}  // namespace

// Catches a lock without a vault file (an application nobody can unlock),
// a lock that leaves the database in memory, or events in the wrong order.
TEST(AppLock, LocksOnlyWithAVaultFile) {
    struct Case {
        bool with_vault;
        bool locks;
        std::vector<int> events;
    };
    for (const Case& c : {Case{true, true, {2, 4}}, Case{false, false, {}}}) {
        SCOPED_TRACE(c.with_vault);
        LockConfig o(c.with_vault);
        EXPECT_EQ(app_lock_now(o.state()), c.locks);
        EXPECT_EQ(o.state()->locked, c.locks);
        EXPECT_FALSE(o.vault_open());
        EXPECT_EQ(o.events, c.events);
    }
}

// Catches the vault button's lock locking the application without a file
// (no way back in), or touching the flag or emitting for a vault never open.
TEST(AppLock, VaultActionWithoutAFileLocksOnlyTheVault) {
    LockConfig open_then_removed(true);
    std::filesystem::remove(open_then_removed.vault_file());
    lock_vault_action(open_then_removed.state());
    EXPECT_FALSE(open_then_removed.vault_open());
    EXPECT_FALSE(open_then_removed.state()->locked);
    EXPECT_EQ(open_then_removed.events, (std::vector<int>{2}));

    lock_vault_action(open_then_removed.state());
    EXPECT_EQ(open_then_removed.events, (std::vector<int>{2})) << "no second event for a vault already locked";

    LockConfig with_file(true);
    lock_vault_action(with_file.state());
    EXPECT_TRUE(with_file.state()->locked);
    EXPECT_EQ(with_file.events, (std::vector<int>{2, 4}));
}

// Catches a wrong password that lifts the lock, emits, or counts as
// activity, and a right one that leaves the flag set or does not stamp.
TEST(AppLock, UnlockNeedsTheMasterPassword) {
    LockConfig o(true);
    ASSERT_TRUE(app_lock_now(o.state()));
    o.events.clear();
    auto before = o.last_activity();

    auto wrong = unlock_app(o.state(), secret("falsch"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(core_error_display(wrong.error()), "Falsches Master-Passwort. Bitte erneut versuchen.");
    EXPECT_TRUE(o.state()->locked);
    EXPECT_FALSE(o.vault_open());
    EXPECT_TRUE(o.events.empty());
    EXPECT_EQ(o.last_activity(), before);

    ASSERT_TRUE(unlock_app(o.state(), secret(MASTER)));
    EXPECT_FALSE(o.state()->locked);
    EXPECT_TRUE(o.vault_open());
    EXPECT_EQ(o.events, (std::vector<int>{2, 4}));
    EXPECT_GT(o.last_activity(), before);
}

// Catches an auto-lock that fires early, not at all, without a time-out,
// without a vault file, again while locked, or that clears the wrong
// things; the time-out comes from the setting and the times are injected.
TEST(AutoLock, TickLocksOnceTheSettingsTimeOutHasPassed) {
    struct Case {
        const char* name;
        std::uint32_t minutes;
        bool with_vault;
        IdleClock::duration after;  // since the last activity
        bool locks;
    };
    const Case cases[] = {
        {"eine Minute, noch nicht", 1, true, 59s, false},
        {"eine Minute, genau", 1, true, 60s, true},
        {"eine Minute, lange danach", 1, true, 90min, true},
        {"aus", 0, true, 1000h, false},
        {"ohne Tresordatei", 1, false, 1000h, false},
        {"Aktivität nach dem Zeitpunkt", 1, true, -5min, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockConfig o(c.with_vault, "{\"vault_timeout_minutes\": " + std::to_string(c.minutes) + "}");
        auto_lock_tick(o.state(), o.last_activity() + c.after);
        EXPECT_EQ(o.state()->locked, c.locks);
        EXPECT_EQ(o.events, c.locks ? (std::vector<int>{2, 4}) : (std::vector<int>{}));
        if (c.with_vault) {
            EXPECT_EQ(o.vault_open(), !c.locks);
        }
    }
}

// Catches ticks that act while the application is locked: pointer motion
// keeps stamping activity then, and a second lock would emit again.
TEST(AutoLock, TicksDoNothingWhileLocked) {
    LockConfig o(true, "{\"vault_timeout_minutes\": 1}");
    ASSERT_TRUE(app_lock_now(o.state()));
    o.events.clear();
    auto_lock_tick(o.state(), o.last_activity() + 2h);
    EXPECT_TRUE(o.events.empty());
    EXPECT_TRUE(o.state()->locked);
}

// Catches decrypted passwords kept in memory past the time-out because the
// vault file was removed by another program, and an event on every tick
// afterwards (each one shuts the askpass broker down again).
TEST(AutoLock, VanishedVaultFileLocksTheOpenVaultOnce) {
    for (bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "umbenannt" : "gelöscht");
        LockConfig o(true, "{\"vault_timeout_minutes\": 1}");
        auto file = o.vault_file();
        if (renamed) std::filesystem::rename(file, file.string() + ".old");
        else std::filesystem::remove(file);

        auto_lock_tick(o.state(), o.last_activity() + 59s);
        EXPECT_TRUE(o.vault_open()) << "before the time-out";
        auto_lock_tick(o.state(), o.last_activity() + 60s);
        EXPECT_FALSE(o.vault_open());
        EXPECT_FALSE(o.state()->locked) << "no file: nothing to unlock the application with";
        EXPECT_EQ(o.events, (std::vector<int>{2}));
        auto_lock_tick(o.state(), o.last_activity() + 2h);
        EXPECT_EQ(o.events, (std::vector<int>{2}));
    }
}

// Catches an elapsed test that is off by one at the boundary, counts an
// activity in the future as elapsed, or fires without a time-out.
TEST(AutoLock, TimeoutElapsedBoundaries) {
    const IdleClock::time_point t0{std::chrono::hours(1)};
    struct Case {
        std::optional<IdleClock::duration> timeout;
        IdleClock::time_point now;
        bool elapsed;
    };
    const Case cases[] = {
        {std::nullopt, t0 + 1000h, false},      {60s, t0 + 60s - 1ns, false}, {60s, t0 + 60s, true},
        {60s, t0 - 10min, false},                {1ns, t0, false},             {1ns, t0 + 1ns, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.now - t0).count());
        EXPECT_EQ(timeout_elapsed(c.timeout, t0, c.now), c.elapsed);
    }
}

// Catches a start that skips the lock window while a vault file exists, or
// one that asks for a password nobody can give.
TEST(StartupLock, NeededWithAVaultFileOrALegacyStartPassword) {
    struct Case {
        const char* name;
        bool vault_file;
        const char* settings;
        bool needed;
    };
    const Case cases[] = {
        {"Tresor, Startpasswort aus", true, "{\"require_startup_password\": false}", true},
        {"Tresor, Startpasswort an", true, "{\"require_startup_password\": true}", true},
        {"nichts", false, "{\"require_startup_password\": false}", false},
        {"Altes Startpasswort", false, "{\"require_startup_password\": true, \"startup_password\": \"alt\"}", true},
        {"an, aber nichts da", false, "{\"require_startup_password\": true}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockConfig o(c.vault_file, c.settings);
        // At start the vault is always locked.
        vault::lock(o.state()->store.borrow_mut()->vault);
        EXPECT_EQ(startup_lock_needed(*o.state()), c.needed);
    }
}

// Catches an idle clock that stops while the machine sleeps (the monotonic
// clock): in a time namespace whose boot time runs a day ahead of the
// monotonic clock, as after a day of suspend, the stamp follows boot time.
TEST(IdleClockTest, ReadsBootTime) {
    pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // Only the children of the calling process enter the new namespace,
        // and its offsets must be written before the first one exists. No
        // allocation after the fork: other threads may hold the heap's lock.
        if (::unshare(CLONE_NEWTIME) != 0) ::_exit(77);
        static const char offsets[] = "boottime 86400 0\n";
        int fd = ::open("/proc/self/timens_offsets", O_WRONLY);
        if (fd < 0 || ::write(fd, offsets, sizeof offsets - 1) != static_cast<ssize_t>(sizeof offsets - 1)) ::_exit(77);
        ::close(fd);
        pid_t measured = ::fork();
        if (measured < 0) ::_exit(2);
        if (measured == 0) {
            timespec mono{};
            ::clock_gettime(CLOCK_MONOTONIC, &mono);
            auto idle = IdleClock::now().time_since_epoch();
            auto ahead = idle - (std::chrono::seconds(mono.tv_sec) + std::chrono::nanoseconds(mono.tv_nsec));
            ::_exit(ahead >= std::chrono::hours(23) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(measured, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no time namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the idle clock does not read CLOCK_BOOTTIME";
}
