/*
 * Tests `migrate::migrate_passwords_to_vault` and the start-lock helpers against a store opened in
 * a temporary directory. `Legacy` builds the store, can create and lock a vault with fast
 * settings, and adds connections with plain passwords. The tests check that plain passwords from
 * users, folder configurations, connections and the start password end up in the vault as
 * references. They also check what the returned count includes, how shared references are handled,
 * and that a wrong master password or a failed save leaves memory unchanged.
 */
#include "vault_fixture.hpp"

#include "core/migrate.hpp"
#include "core/store/credentials.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace fs = std::filesystem;

namespace {

struct Legacy {
    TempDir tmp;
    // Members are initialized in declaration order, so `tmp` exists before the store opens in it
    // and `s` binds to the opened store.
    OpenedStore opened = store::open_store(config_paths_in(tmp / "travena"));
    Store& s = opened.store;

    // The vault made by the migration uses the real parameters; tests that
    // only check the moving create it first with fast ones.
    void precreate(const std::string& password) {
        ASSERT_TRUE(vault::create(s.vault, secret(password), fast_settings()));
        // The vault is left locked, so the migration has to unlock it with the master password
        // itself.
        vault::lock(s.vault);
    }
    void add_relay(const std::string& id, const std::string& name, const char* password) {
        Connection c = model::new_connection_defaults();
        c.id = id;
        c.name = name;
        c.user = "root";
        if (password) c.password = secret(password);
        s.connections.push_back(std::move(c));
    }
};

// Accepts only exactly 32 lowercase hexadecimal characters.
bool is_reference(const std::string& r) { return std::regex_match(r, std::regex("[0-9a-f]{32}")); }

// Catches a migration that leaves plain passwords, loses one, or writes unverified references.
TEST(Migration, MovesEveryLegacyPassword) {
    Legacy l;
    l.precreate("master");
    l.s.users = {SshUser{"alice", secret("a-pw"), {}, {}}, SshUser{"bob", secret("b-pw"), {}, {}},
                 SshUser{"carol", std::nullopt, {}, {}}};
    l.s.folders = {"Server", "Z", "A"};
    l.s.folder_configs["Z"] = FolderConfig{"Z", "zed", secret("z-pw"), {}};
    l.s.folder_configs["A"] = FolderConfig{"A", "ay", std::nullopt, {}};
    l.add_relay("r0000001", "eins", "r1");
    l.add_relay("r0000002", "zwei", nullptr);
    l.add_relay("r0000003", "drei", "r3");
    l.add_relay("r0000004", "vier", "r4");
    l.s.settings.startup_password = secret("start");
    ASSERT_TRUE(has_plaintext_passwords(l.s));

    auto moved = migrate::migrate_passwords_to_vault(l.s, secret("master"));
    ASSERT_TRUE(moved) << core_error_display(moved.error());
    // Six passwords move: alice, bob, folder Z, and relays 1, 3 and 4. carol, folder A and relay 2
    // have none, and the cleared start password is not counted.
    EXPECT_EQ(*moved, 6u);
    EXPECT_FALSE(has_plaintext_passwords(l.s));
    EXPECT_TRUE(l.s.settings.startup_password.empty());
    for (std::size_t i : {0u, 1u}) EXPECT_TRUE(is_reference(l.s.users[i].password_ref));
    EXPECT_TRUE(l.s.users[2].password_ref.empty());
    EXPECT_TRUE(is_reference(l.s.folder_configs["Z"].password_ref));
    EXPECT_TRUE(l.s.connections[1].password_ref.empty());

    const std::string inventory = slurp(l.s.paths.connections_file);
    // Each password is searched for in quotes so that it cannot match inside other text.
    for (const char* plain : {"a-pw", "b-pw", "z-pw", "r1", "r3", "r4"})
        EXPECT_EQ(inventory.find(std::string("\"") + plain + "\""), std::string::npos) << plain;
    EXPECT_NE(slurp(l.s.paths.settings_file).find("\"startup_password\": \"\""), std::string::npos);

    // A second vault object on the same path shows that the entries were written to disk.
    Vault check(l.s.vault.path);
    ASSERT_TRUE(vault::unlock(check, secret("master")));
    EXPECT_EQ(password_of(check, l.s.users[1].password_ref), "b-pw");
    EXPECT_EQ(password_of(check, l.s.connections[3].password_ref), "r4");
    EXPECT_EQ(password_of(check, l.s.folder_configs["Z"].password_ref), "z-pw");

    // Run again after new legacy passwords appear: entries are found again, not doubled.
    l.s.users[0].password = secret("a-pw2");
    auto again = migrate::migrate_passwords_to_vault(l.s, secret("master"));
    ASSERT_TRUE(again);
    // Only the new legacy password moves, and alice's reference now resolves to the new text.
    EXPECT_EQ(*again, 1u);
    ASSERT_TRUE(vault::unlock(check, secret("master")));
    EXPECT_EQ(password_of(check, l.s.users[0].password_ref), "a-pw2");
}

// Catches a migration that writes a legacy password into an entry other records share: the records without a
// legacy password would get it, and the shared entry would change before verification fails.
TEST(Migration, SharedReferenceIsNotOverwritten) {
    Legacy l;
    l.precreate("master");
    ASSERT_TRUE(vault::unlock(l.s.vault, secret("master")));
    // Entries are made directly in the vault, and each call returns its reference.
    auto shared = vault::set_connection_password(l.s.vault, "", "alt", "root", secret("shared-pw"), "");
    ASSERT_TRUE(shared);
    auto orphaned = vault::set_connection_password(l.s.vault, "", "alt2", "root", secret("old-pw"), "");
    ASSERT_TRUE(orphaned);
    vault::lock(l.s.vault);
    l.add_relay("r1", "eins", "pw-1");
    l.add_relay("r2", "zwei", "pw-2");
    l.add_relay("r3", "drei", nullptr);
    l.s.connections[0].password_ref = *shared;
    l.s.connections[1].password_ref = *shared;
    // Relays 1 and 2 carry legacy passwords, while relay 3 has none and relies on the shared
    // entry.
    l.s.connections[2].password_ref = *shared;
    // Two records with legacy passwords share this one; nothing else names it.
    l.s.users = {SshUser{"alice", secret("a-pw"), *orphaned, {}}, SshUser{"bob", secret("b-pw"), *orphaned, {}}};

    // Four move: both relays and both users. Relay 3 has nothing to move.
    ASSERT_EQ(migrate::migrate_passwords_to_vault(l.s, secret("master")), 4u);
    const std::string expected[] = {"pw-1", "pw-2", "shared-pw"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto resolved = store::connection_credentials(l.s, l.s.connections[i]);
        ASSERT_TRUE(resolved) << i;
        ASSERT_TRUE(resolved->password) << i;
        EXPECT_EQ(resolved->password->view(), expected[i]);
    }
    // Relay 3 keeps the shared reference and still resolves to "shared-pw", so the shared entry
    // was not overwritten.
    EXPECT_EQ(l.s.connections[2].password_ref, *shared);
    EXPECT_NE(l.s.users[0].password_ref, l.s.users[1].password_ref);
    EXPECT_EQ(password_of(l.s.vault, l.s.users[0].password_ref), "a-pw");
    EXPECT_EQ(password_of(l.s.vault, l.s.users[1].password_ref), "b-pw");
    // Once both users have their own entries, the entry nothing names any more no longer resolves.
    EXPECT_EQ(password_of(l.s.vault, *orphaned), "<none>");
}

// Catches a start password that does not become the master password of a new vault.
TEST(Migration, StartPasswordBecomesTheMasterPassword) {
    Legacy l;
    // An empty master password is refused before any vault file is created.
    EXPECT_EQ(migrate::migrate_passwords_to_vault(l.s, secret("")).error(), CoreError::EmptyPassword());
    EXPECT_FALSE(vault::file_exists(l.s.vault));

    l.s.settings.require_startup_password = true;
    l.s.settings.startup_password = secret("alt");
    // With the start password required and set but no vault, the state is 2.
    EXPECT_EQ(startup_lock_state(l.s), 2);
    EXPECT_TRUE(startup_password_matches(l.s, "alt"));
    auto moved = migrate::migrate_passwords_to_vault(l.s, secret("alt"));
    ASSERT_TRUE(moved) << core_error_display(moved.error());
    // No stored passwords existed, and the start password itself is not counted.
    EXPECT_EQ(*moved, 0u);
    // Once the vault file exists, the state becomes 1.
    EXPECT_EQ(startup_lock_state(l.s), 1);
    EXPECT_TRUE(l.s.settings.startup_password.empty());
    // Reopening the store from disk shows that the cleared start password was saved.
    EXPECT_EQ(store::open_store(l.s.paths).store.settings.startup_password.view(), "");
    Vault check(l.s.vault.path);
    EXPECT_TRUE(vault::unlock(check, secret("alt")));
}

// Catches a store changed although verification under the given password failed.
TEST(Migration, OpenVaultUnderAnotherPasswordFailsVerification) {
    Legacy l;
    ASSERT_TRUE(vault::create(l.s.vault, secret("other"), fast_settings()));
    l.add_relay("r0000001", "eins", "r1");
    // The vault already exists under another password, so verification fails and the plain
    // password stays without a reference.
    EXPECT_EQ(migrate::migrate_passwords_to_vault(l.s, secret("master")).error(), CoreError::WrongMasterPassword());
    ASSERT_TRUE(l.s.connections[0].password);
    EXPECT_EQ(*l.s.connections[0].password, std::string_view("r1"));
    EXPECT_TRUE(l.s.connections[0].password_ref.empty());
}

// Catches a failed inventory save that keeps references in memory or loses the start password.
TEST(Migration, FailedSaveKeepsPlainPasswords) {
    Legacy l;
    l.precreate("master");
    l.add_relay("r0000001", "eins", "r1");
    l.s.settings.startup_password = secret("start");
    fs::remove(l.s.paths.connections_file);
    // A directory in place of the connections file makes the inventory save fail.
    fs::create_directory(l.s.paths.connections_file);
    auto failed = migrate::migrate_passwords_to_vault(l.s, secret("master"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, CoreError::Kind::SaveFailed);
    EXPECT_TRUE(l.s.connections[0].password);
    EXPECT_TRUE(l.s.connections[0].password_ref.empty());
    EXPECT_EQ(l.s.settings.startup_password.view(), "start");
}

// Catches start-lock decisions that follow links or compare texts loosely.
TEST(StartupLock, StateAndPasswordMatch) {
    Legacy l;
    EXPECT_EQ(startup_lock_state(l.s), 0);
    l.s.settings.require_startup_password = true;
    // Required, with no start password and no vault file, gives 3.
    EXPECT_EQ(startup_lock_state(l.s), 3);
    fs::create_symlink(l.tmp / "dangling", l.s.vault.path);
    // A dangling link at the vault path counts as an existing vault, so the link is not followed.
    EXPECT_EQ(startup_lock_state(l.s), 1);
    // An empty input never matches, even while the stored password is empty.
    EXPECT_FALSE(startup_password_matches(l.s, ""));
    l.s.settings.startup_password = secret("abc");
    EXPECT_FALSE(startup_password_matches(l.s, ""));
    // Only an exact match counts: a longer text or a different last character fails.
    EXPECT_FALSE(startup_password_matches(l.s, "abcd"));
    EXPECT_FALSE(startup_password_matches(l.s, "abd"));
    EXPECT_TRUE(startup_password_matches(l.s, "abc"));
}

}  // namespace
