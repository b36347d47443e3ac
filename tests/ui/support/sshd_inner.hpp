#pragma once
// The two halves of a UI test against the real sshd: the outer run (as root)
// sets up the account and sshd and runs the same test binary again as that
// account, in a D-Bus session of its own on the same X display, because ssh
// keeps known_hosts below the passwd home of its user; the inner run opens
// panes as the program does.

#include "support/sshd_fixture.hpp"

#include "base/secret.hpp"
#include "core/model/records.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sshd_ui {

inline std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The password comes in the environment from the outer run; it is taken out
// at once, so the ssh children inherit nothing of it and the checks of their
// environment mean something.
inline const std::string& account_password() {
    static const std::string password = [] {
        std::string value = env_or_empty("E2E_PASSWORD");
        ::unsetenv("E2E_PASSWORD");
        return value;
    }();
    return password;
}

// The relay of the inner run: the test sshd's port and account, with the
// given stored password.
inline Connection e2e_relay(std::string id, std::string name, const std::string& password) {
    Connection c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.group = "Server";
    c.host = "127.0.0.1";
    c.port = static_cast<std::uint16_t>(std::stoi(env_or_empty("E2E_PORT")));
    c.user = env_or_empty("E2E_USER");
    c.password = SecretString(std::string_view(password));
    return c;
}

// What the inner run is told: the sshd's port and account, and private
// directories below the account's home; `inner_flag` tells it it is one.
// The outer run's shard must not reach it: its filter names the tests to run.
inline std::map<std::string, std::optional<std::string>> inner_env(sshd_test::SshdSetup& sshd, const char* inner_flag) {
    return {
        {inner_flag, "1"},
        {"GTEST_TOTAL_SHARDS", std::nullopt},
        {"GTEST_SHARD_INDEX", std::nullopt},
        {"E2E_PORT", std::to_string(sshd.port())},
        {"E2E_USER", sshd.account().name()},
        {"E2E_PASSWORD", sshd.password()},
        {"XDG_RUNTIME_DIR", (sshd.root() / "run").string()},
        {"XDG_CONFIG_HOME", (sshd.root() / "home/.config").string()},
        {"XDG_CACHE_HOME", (sshd.root() / "home/.cache").string()},
        {"XDG_DATA_HOME", (sshd.root() / "home/.local/share").string()},
        {"TMPDIR", (sshd.root() / "run").string()},
    };
}

// Runs this test binary as the account with only the tests of `filter`.
inline askpass_test::RunResult run_inner(sshd_test::SshdSetup& sshd, const char* inner_flag, const char* binary_name,
                                         const std::string& filter) {
    const auto self = sshd.install(std::filesystem::read_symlink("/proc/self/exe"), binary_name);
    auto env = inner_env(sshd, inner_flag);
    if (const char* xauthority = std::getenv("XAUTHORITY"))
        env["XAUTHORITY"] = sshd.give(xauthority, ".Xauthority").string();
    return sshd.run_as_account({"dbus-run-session", "--", self.string(), "--gtest_filter=" + filter}, env);
}

// The whole outer half: skipped in the inner run and where no sshd can run
// here; otherwise the inner tests of `filter` must all pass, `count` of them.
inline void run_outer(const char* inner_flag, const char* binary_name, const std::string& filter, int count) {
    if (std::getenv(inner_flag)) GTEST_SKIP() << "this is the inner run";
    if (auto why = sshd_test::unavailable(); !why.empty()) GTEST_SKIP() << why;
    sshd_test::SshdSetup sshd;
    ASSERT_TRUE(sshd.error().empty()) << sshd.error();

    auto inner = run_inner(sshd, inner_flag, binary_name, filter);
    EXPECT_EQ(inner.status, 0) << inner.out << "\n--- sshd log ---\n" << sshd.sshd_log();
    const std::string passed = "[  PASSED  ] " + std::to_string(count) + (count == 1 ? " test" : " tests");
    EXPECT_NE(inner.out.find(passed), std::string::npos) << inner.out;
}

}  // namespace sshd_ui
