// The vault file as other processes see it: hostile objects at its path,
// other writers (a second handle, KeePassXC) saving while it is open, and
// what interrupted saves leave behind.

#include "vault_fixture.hpp"

#include "base/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

bool has_text(const CoreError& e, std::string_view part) { return e.text.find(part) != std::string::npos; }

std::vector<std::string> names_starting(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void age(const fs::path& file, std::chrono::seconds by) {
    ASSERT_TRUE(set_age(file, by)) << file;
}

struct HostileCase {
    const char* name;
    std::function<void(const fs::path&)> place;
    const char* message_part;
};

class HostileVaultPath : public testing::TestWithParam<HostileCase> {};

// Catches a vault read that hangs on a FIFO, reads a device without end, or
// loads a huge file into memory, in unlock and in the master password change.
TEST_P(HostileVaultPath, UnlockAndRekeyFailClearly) {
    TempDir tmp;
    const fs::path path = tmp / "vault.kdbx";
    GetParam().place(path);
    Vault v(path);
    for (auto result : {vault::unlock(v, secret("master")),
                        vault::change_master_password(v, secret("master"), secret("neu"))}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, CoreError::Kind::VaultWrite);
        EXPECT_TRUE(has_text(result.error(), GetParam().message_part)) << result.error().text;
    }
    EXPECT_FALSE(vault::is_open(v));
}

INSTANTIATE_TEST_SUITE_P(
    Objects, HostileVaultPath,
    testing::Values(HostileCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                                "keine reguläre Datei"},
                    HostileCase{"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                                "keine reguläre Datei"},
                    HostileCase{"Sparse300MiB",
                                [](const fs::path& p) {
                                    spit(p, "");
                                    fs::resize_file(p, 300ull << 20);
                                },
                                "größer als"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

struct TwoHandles {
    TempDir tmp;
    Vault a{tmp / "vault.kdbx"};
    Vault b{tmp / "vault.kdbx"};
    TwoHandles() {
        if (auto created = vault::create(a, secret("master"), fast_settings()); !created)
            ADD_FAILURE() << core_error_display(created.error());
        if (auto opened = vault::unlock(b, secret("master")); !opened)
            ADD_FAILURE() << core_error_display(opened.error());
    }
};

// Catches a save that writes the whole file from memory over entries
// another instance saved meanwhile.
TEST(VaultSharedFile, TwoHandlesKeepEachOthersEntries) {
    TwoHandles h;
    auto from_a = vault::set_user_credentials(h.a, "alice", secret("pa"), "");
    auto from_b = vault::set_connection_password(h.b, "r1", "web", "bob", secret("pb"), "");
    auto again_a = vault::set_folder_credentials(h.a, "F", "carol", secret("pc"), "");
    ASSERT_TRUE(from_a && from_b && again_a);
    ASSERT_TRUE(vault::delete_entry(h.b, *from_a));

    Vault check(h.a.path);
    ASSERT_TRUE(vault::unlock(check, secret("master")));
    EXPECT_EQ(password_of(check, *from_a), "<none>");
    EXPECT_EQ(password_of(check, *from_b), "pb");
    EXPECT_EQ(password_of(check, *again_a), "pc");
    // Each handle holds what it last saved, the other's entries included.
    EXPECT_EQ(password_of(h.a, *from_b), "pb");
    EXPECT_EQ(password_of(h.b, *again_a), "pc");
}

// Catches a master password changed by another instance that our next save
// silently reverts, or a refused save that still changes file or memory.
TEST(VaultSharedFile, MasterPasswordChangedElsewhereStopsOurWrites) {
    TwoHandles h;
    auto kept = vault::set_user_credentials(h.b, "bob", secret("pb"), "");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(vault::change_master_password(h.a, secret("master"), secret("neu")));
    const std::string file_before = slurp(h.a.path);

    std::vector<std::optional<CoreError>> failures;
    auto failure = [](const auto& result) { return result ? std::nullopt : std::optional<CoreError>(result.error()); };
    failures.push_back(failure(vault::set_user_credentials(h.b, "eve", secret("pe"), "")));
    failures.push_back(failure(vault::set_user_credentials(h.b, "bob", secret("changed"), *kept)));
    failures.push_back(failure(vault::delete_entry(h.b, *kept)));
    for (const auto& error : failures) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, CoreError::Kind::VaultWrite);
        EXPECT_TRUE(has_text(*error, "Der Tresor wurde außerhalb geändert")) << error->text;
    }
    EXPECT_EQ(slurp(h.a.path), file_before);
    EXPECT_EQ(password_of(h.b, *kept), "pb");
    EXPECT_EQ(password_of(h.b, "User: eve"), "<none>");
    Vault check(h.a.path);
    ASSERT_TRUE(vault::unlock(check, secret("neu")));
    EXPECT_EQ(password_of(check, *kept), "pb");
}

// Catches an entry KeePassXC added while our vault was open that our next
// save drops.
TEST(VaultSharedFile, KeepassxcEntryAddedWhileOpenSurvives) {
    TempDir tmp;
    Vault v(tmp / "vault.kdbx");
    ASSERT_TRUE(vault::create(v, secret("master"), fast_settings()));
    int status = 0;
    std::string out = run("printf 'master\\nkx-pw\\n' | keepassxc-cli add -q -u kuser -p " + shell_quote(v.path) +
                              " Travena/Users/kx 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << out;
    auto ours = vault::set_user_credentials(v, "root", secret("ours"), "");
    ASSERT_TRUE(ours) << core_error_display(ours.error());

    std::string shown = run("printf 'master\\n' | keepassxc-cli show -s -q -a Password " + shell_quote(v.path) +
                                " Travena/Users/kx 2>&1",
                            &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(shown, "kx-pw\n");
    EXPECT_EQ(password_of(v, "kx"), "kx-pw");
    Vault check(v.path);
    ASSERT_TRUE(vault::unlock(check, secret("master")));
    EXPECT_EQ(password_of(check, *ours), "ours");
}

// Reads Meta/MasterKeyChanged as seconds since the Unix epoch.
const char* const read_master_key_changed = R"py(
import sys, base64, struct
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password=sys.argv[2])
raw = base64.b64decode(kp.tree.find("Meta/MasterKeyChanged").text)
print(struct.unpack("<q", raw)[0] - 62135596800)
)py";

const char* const set_old_master_key_changed = R"py(
import sys
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password=sys.argv[2])
kp.tree.find("Meta/MasterKeyChanged").text = "AAAAAAAAAAA="
kp.save()
)py";

// Catches a master password change that leaves the file's key change time
// as it was, which KeePass clients show and use for their change reminders.
TEST(VaultMasterPassword, ChangeSetsMasterKeyChangedTime) {
    TempDir tmp;
    Vault v(tmp / "vault.kdbx");
    ASSERT_TRUE(vault::create(v, secret("master"), fast_settings()));
    int status = 0;
    run("/usr/bin/python3 -c " + shell_quote(set_old_master_key_changed) + " " + shell_quote(v.path) + " master",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(run("/usr/bin/python3 -c " + shell_quote(read_master_key_changed) + " " + shell_quote(v.path) +
                  " master"),
              std::to_string(-62135596800) + "\n");

    const long long before = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    ASSERT_TRUE(vault::change_master_password(v, secret("master"), secret("neu")));
    std::string changed = run("/usr/bin/python3 -c " + shell_quote(read_master_key_changed) + " " +
                                  shell_quote(v.path) + " neu",
                              &status);
    ASSERT_EQ(status, 0) << changed;
    EXPECT_GE(std::stoll(changed), before);
}

// Catches leftovers of interrupted saves (whole copies of the vault, maybe
// under an old master password) that stay next to the vault, and a cleanup
// that removes a save still in flight or files that are not ours.
TEST(VaultSaves, StaleTemporaryFilesAreRemoved) {
    TempDir tmp;
    fs::create_directory(tmp / "real");
    const fs::path dir = tmp / "real";
    Vault created(dir / "vault.kdbx");
    ASSERT_TRUE(vault::create(created, secret("master"), fast_settings()));
    fs::create_symlink("real/vault.kdbx", tmp / "link.kdbx");
    Vault v(tmp / "link.kdbx");
    ASSERT_TRUE(vault::unlock(v, secret("master")));

    // A large entry keeps each save's temporary file around long enough to
    // kill the saving process right after the file appeared.
    std::string big(3 << 20, '\0');
    std::mt19937 random(12345);
    for (char& c : big) c = static_cast<char>('!' + random() % 90);
    ASSERT_TRUE(vault::set_user_credentials(v, "big", secret(big), ""));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    std::vector<std::string> leftovers;
    for (int kill = 0; kill < 40 && leftovers.size() < 3; ++kill) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)vault::set_user_credentials(v, "root", secret(std::to_string(i)), "");
        }
        alignas(inotify_event) char events[4096];
        bool seen = false;
        while (!seen) {
            pollfd ready{watch, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "no save started";
            ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(events + at);
                if (event->len > 0 && std::string_view(event->name).starts_with(".travena-vault-")) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        leftovers = names_starting(dir, ".travena-vault-");
    }
    ::close(watch);
    ASSERT_FALSE(leftovers.empty()) << "no save was interrupted while its temporary file existed";
    Vault survived(dir / "vault.kdbx");
    ASSERT_TRUE(vault::unlock(survived, secret("master")));

    // Fresh leftovers stay (they may be a save in flight); old ones go.
    Vault reopened(tmp / "link.kdbx");
    ASSERT_TRUE(vault::unlock(reopened, secret("master")));
    EXPECT_EQ(names_starting(dir, ".travena-vault-"), leftovers);
    for (const auto& name : leftovers) age(dir / name, 11min);
    spit(dir / ".travena-vault-fresh1", "another instance, just started");
    spit(dir / ".travena-vault-busy01", "another instance, saving slowly");
    age(dir / ".travena-vault-busy01", 11min);
    int busy = ::open((dir / ".travena-vault-busy01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    spit(dir / ".travena-abcdef", "a configuration file's save");
    age(dir / ".travena-abcdef", 11min);

    ASSERT_TRUE(vault::unlock(reopened, secret("master")));
    EXPECT_EQ(names_starting(dir, ".travena-"),
              (std::vector<std::string>{".travena-abcdef", ".travena-vault-busy01", ".travena-vault-fresh1"}));

    // A save cleans up as well, once the other writer is gone.
    ::close(busy);
    ASSERT_TRUE(vault::set_user_credentials(reopened, "root", secret("final"), ""));
    EXPECT_EQ(names_starting(dir, ".travena-"),
              (std::vector<std::string>{".travena-abcdef", ".travena-vault-fresh1"}));
    EXPECT_EQ(password_of(reopened, "User: root"), "final");
}

}  // namespace
