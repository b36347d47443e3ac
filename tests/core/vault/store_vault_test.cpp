// The store's operations against the real vault file.

#include "vault_fixture.hpp"

#include "core/folders.hpp"
#include "core/store/credentials.hpp"
#include "core/store/exchange.hpp"
#include "core/store/relays.hpp"
#include "core/store/users.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct StoreWithVault {
    TempDir tmp;
    Store s = store::open_store(config_paths_in(tmp / "travena")).store;
    StoreWithVault() {
        if (!vault::create(s.vault, secret("master"), fast_settings())) ADD_FAILURE() << "create";
    }
    std::string reopened_password(const std::string& reference) {
        Vault check(s.vault.path);
        if (!vault::unlock(check, secret("master"))) return "<locked>";
        return password_of(check, reference);
    }
};

ConnectionInput relay_input(const std::string& name, PasswordChange password) {
    ConnectionInput in;
    in.name = name;
    in.group = "Server";
    in.host = "web.example.org";
    in.user = "root";
    in.password = std::move(password);
    return in;
}

// Catches a relay password that does not reach the vault file, or an entry left behind after deletion.
TEST(StoreWithRealVault, RelayPasswordLifecycle) {
    StoreWithVault f;
    auto id = store::add_connection(f.s, relay_input("web", PasswordChange::set(secret("pw1"))));
    ASSERT_TRUE(id) << core_error_display(id.error());
    const std::string reference = store::connection_by_id(f.s, *id)->password_ref;
    EXPECT_EQ(f.reopened_password(reference), "pw1");
    auto resolved = store::connection_credentials(f.s, *id);
    ASSERT_TRUE(resolved);
    ASSERT_TRUE(resolved->password);
    EXPECT_EQ(resolved->password->view(), "pw1");

    ASSERT_TRUE(store::update_connection(f.s, *id, relay_input("web", PasswordChange::set(secret("pw2")))));
    EXPECT_EQ(store::connection_by_id(f.s, *id)->password_ref, reference);
    EXPECT_EQ(f.reopened_password(reference), "pw2");

    ASSERT_TRUE(store::delete_connection(f.s, *id));
    EXPECT_EQ(f.reopened_password(reference), "<none>");
}

// Catches a vault entry deleted although the inventory save that released it failed.
TEST(StoreWithRealVault, FailedSaveKeepsTheEntry) {
    StoreWithVault f;
    ASSERT_TRUE(store::save_user(f.s, "admin", PasswordChange::set(secret("u-pw")), ""));
    const std::string reference = f.s.users[0].password_ref;
    fs::remove(f.s.paths.connections_file);
    fs::create_directory(f.s.paths.connections_file);
    EXPECT_FALSE(store::delete_user(f.s, "admin"));
    EXPECT_EQ(f.s.users.size(), 1u);
    EXPECT_EQ(f.reopened_password(reference), "u-pw");
}

// Catches a folder rename that leaves the folder's vault entry under the old path.
TEST(StoreWithRealVault, FolderRenameMovesItsEntry) {
    StoreWithVault f;
    ASSERT_TRUE(folders::add_folder(f.s, std::nullopt, "Alt"));
    ASSERT_TRUE(store::save_folder_config(f.s, "Alt", "ops", PasswordChange::set(secret("f-pw"))));
    const std::string reference = f.s.folder_configs.at("Alt").password_ref;
    ASSERT_TRUE(folders::rename_folder(f.s, "Alt", "Neu"));
    EXPECT_EQ(f.s.folder_configs.at("Neu").password_ref, reference);
    Vault check(f.s.vault.path);
    ASSERT_TRUE(vault::unlock(check, secret("master")));
    EXPECT_EQ(password_of(check, "Folder: Neu"), "f-pw");

    vault::lock(f.s.vault);
    EXPECT_EQ(folders::rename_folder(f.s, "Neu", "Wieder").error(), CoreError::VaultLocked());
}

// Catches a new password on one relay of a double import written into the entry all copies share, which
// silently changes every copy's password (the lookup by relay id finds the shared entry for the original).
TEST(StoreWithRealVault, SharedRelayReferenceGetsItsOwnEntry) {
    StoreWithVault f;
    auto original = store::add_connection(f.s, relay_input("web", PasswordChange::set(secret("shared-pw"))));
    ASSERT_TRUE(original);
    const std::string shared = f.s.connections[0].password_ref;
    auto exported = store::export_json(f.s, false);
    ASSERT_TRUE(exported);
    ASSERT_TRUE(store::import_json(f.s, *exported));
    ASSERT_TRUE(store::import_json(f.s, *exported));
    ASSERT_EQ(f.s.connections.size(), 3u);
    for (const auto& c : f.s.connections) ASSERT_EQ(c.password_ref, shared);
    const std::string copy = f.s.connections[1].id;

    for (const auto& [id, password] : {std::pair{*original, "original-pw"}, std::pair{copy, "copy-pw"}}) {
        ASSERT_TRUE(store::update_connection(f.s, id, relay_input("web", PasswordChange::set(secret(password)))));
        const std::string own = store::connection_by_id(f.s, id)->password_ref;
        EXPECT_NE(own, shared) << id;
        EXPECT_EQ(f.reopened_password(own), password);
        EXPECT_EQ(f.reopened_password(shared), "shared-pw");
    }
    // The last holder of the shared entry changes it in place.
    const std::string last = f.s.connections[2].id;
    ASSERT_TRUE(store::update_connection(f.s, last, relay_input("web", PasswordChange::set(secret("last-pw")))));
    EXPECT_EQ(store::connection_by_id(f.s, last)->password_ref, shared);
    EXPECT_EQ(f.reopened_password(shared), "last-pw");
    EXPECT_EQ(f.reopened_password(store::connection_by_id(f.s, *original)->password_ref), "original-pw");
}

// Catches a new password on a user or folder configuration written into an entry another record shares.
TEST(StoreWithRealVault, SharedUserAndFolderReferencesGetTheirOwnEntries) {
    StoreWithVault f;
    ASSERT_TRUE(store::save_user(f.s, "alice", PasswordChange::set(secret("shared-pw")), ""));
    const std::string shared = f.s.users[0].password_ref;
    // What an import of another installation's export can leave: three records naming one entry.
    f.s.users.push_back(SshUser{"bob", std::nullopt, shared, {}});
    f.s.folder_configs["Server"] = FolderConfig{"Server", "ops", std::nullopt, shared};
    ASSERT_TRUE(store::save_store(f.s));

    ASSERT_TRUE(store::save_user(f.s, "alice", PasswordChange::set(secret("alice-pw")), ""));
    ASSERT_TRUE(store::save_folder_config(f.s, "Server", "ops", PasswordChange::set(secret("folder-pw"))));
    const std::string alice = f.s.users[0].password_ref;
    const std::string folder = f.s.folder_configs.at("Server").password_ref;
    EXPECT_NE(alice, shared);
    EXPECT_NE(folder, shared);
    EXPECT_NE(alice, folder);
    EXPECT_EQ(f.reopened_password(alice), "alice-pw");
    EXPECT_EQ(f.reopened_password(folder), "folder-pw");
    EXPECT_EQ(f.reopened_password(shared), "shared-pw");
    EXPECT_EQ(f.s.users[1].password_ref, shared);
}

}  // namespace
