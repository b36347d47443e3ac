// The store's operations against the real vault file.

#include "vault_fixture.hpp"

#include "core/folders.hpp"
#include "core/store/credentials.hpp"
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

}  // namespace
