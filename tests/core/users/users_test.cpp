/*
 * Tests the store operations on SSH users and folder credentials by building a StoreFixture,
 * editing `f.store` directly, calling one store function and then checking the in-memory store,
 * the inventory file and the calls the fixture's vault records. Tests that expect `VaultLocked`
 * make those calls before `f.open_vault()`. Each vault call records the inventory file as it stood
 * at that moment. Comparing that text with the file before or after the call shows whether a
 * password write came before the inventory save and whether a delete came after it. Blocking the
 * connections file makes every save fail, so error paths and rollback can be checked.
 */
#include "core/store/users.hpp"

#include "support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Paths = std::vector<std::string>;

// Matches the 32-lowercase-hex shape of a password reference and serves as an already existing
// vault entry.
constexpr const char* ref_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Catches an untrimmed name, a second record for the same user, or a trimmed key path.
TEST(SaveUser, TrimsAndUpdatesInPlace) {
    StoreFixture f;
    f.store.users.push_back(SshUser{"alice", std::nullopt, {}, {}});
    // The padded name is trimmed and, being new, appended after alice at index 1.
    ASSERT_TRUE(store::save_user(f.store, " root ", PasswordChange::keep(), "~/.ssh/a"));
    f.store.users.push_back(SshUser{"zed", std::nullopt, {}, {}});
    // The second save finds root at index 1 and updates it in place instead of appending after
    // zed, so the size stays 3. The key path is stored exactly as given, spaces included.
    ASSERT_TRUE(store::save_user(f.store, "root", PasswordChange::keep(), " ~/.ssh/b "));
    ASSERT_EQ(f.store.users.size(), 3u);
    EXPECT_EQ(f.store.users[1].username, "root");
    EXPECT_EQ(f.store.users[1].default_key_path, " ~/.ssh/b ");
    // Reading the inventory file shows that the save reached disk.
    EXPECT_EQ(f.inventory_json()["users"][1]["username"], "root");
}

// Catches names that slip past the user check, or an error that carries the wrong text.
TEST(SaveUser, RejectsBadNames) {
    StoreFixture f;
    // The no-break space is trimmed as well, so the error carries the empty name.
    EXPECT_EQ(store::save_user(f.store, " \u00a0 ", PasswordChange::keep(), ""),
              std::unexpected(CoreError::InvalidUser("")));
    // A name that starts with a dash after trimming is refused, and the error holds the trimmed
    // text.
    EXPECT_EQ(store::save_user(f.store, " -oProxy ", PasswordChange::keep(), ""),
              std::unexpected(CoreError::InvalidUser("-oProxy")));
    EXPECT_EQ(store::save_user(f.store, "a b", PasswordChange::keep(), ""),
              std::unexpected(CoreError::InvalidUser("a b")));
    // None of the rejected calls left a record behind.
    EXPECT_TRUE(f.store.users.empty());
}

// Catches a password stored while locked, written after the save, or an entry deleted before it.
TEST(SaveUser, PasswordAndVaultOrder) {
    StoreFixture f;
    f.store.users.push_back(SshUser{"root", secret("legacy"), ref_a, "k"});
    f.save();
    const std::string before = f.inventory_file();
    // The vault is not open yet, so both setting and removing a password fail before anything is
    // written.
    EXPECT_EQ(store::save_user(f.store, "root", PasswordChange::set(secret("pw")), "k"),
              std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(store::save_user(f.store, "root", PasswordChange::remove(), "k"),
              std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(f.inventory_file(), before);
    // Keeping the password needs no vault, and the existing reference survives the key path
    // change.
    ASSERT_TRUE(store::save_user(f.store, "root", PasswordChange::keep(), "k2"));
    EXPECT_EQ(f.store.users[0].password_ref, ref_a);

    auto& vault = f.open_vault();
    vault.entries[ref_a] = "old";
    const std::string saved = f.inventory_file();
    // The new password overwrites the existing entry under `ref_a` instead of getting a new
    // reference, and the legacy plain password is dropped from memory.
    ASSERT_TRUE(store::save_user(f.store, "root", PasswordChange::set(secret("new")), "k2"));
    ASSERT_EQ(vault.kinds(), Paths{"set_user"});
    // The vault saw the inventory as it was before this call, so the password was written before
    // the save.
    EXPECT_EQ(vault.calls[0].inventory, saved);
    EXPECT_EQ(f.store.users[0].password_ref, ref_a);
    EXPECT_FALSE(f.store.users[0].password);
    EXPECT_EQ(vault.entries[ref_a], "new");

    ASSERT_TRUE(store::save_user(f.store, "root", PasswordChange::remove(), "k2"));
    // The removal deletes the entry only after the save, since the recorded inventory equals the
    // file afterwards.
    ASSERT_EQ(vault.kinds(), (Paths{"set_user", "delete"}));
    EXPECT_EQ(vault.calls[1].inventory, f.inventory_file());
    EXPECT_TRUE(f.store.users[0].password_ref.empty());
}

// Catches set_user_password creating a user, or losing the default key path.
TEST(SetUserPassword, OnlyForExistingUsers) {
    StoreFixture f;
    auto& vault = f.open_vault();
    // An unknown name is an error here, reported trimmed, and no record is created.
    EXPECT_EQ(store::set_user_password(f.store, " ghost ", secret("pw")),
              std::unexpected(CoreError::InvalidUser("ghost")));
    EXPECT_TRUE(f.store.users.empty());
    f.store.users.push_back(SshUser{"root", std::nullopt, {}, "~/.ssh/root"});
    ASSERT_TRUE(store::set_user_password(f.store, " root", secret("pw")));
    EXPECT_EQ(f.store.users[0].default_key_path, "~/.ssh/root");
    // The reference stored on the user resolves to the new password in the vault.
    EXPECT_EQ(vault.entries.at(f.store.users[0].password_ref), "pw");
}

// Catches a delete of an unknown name that saves, or references rewritten when a user goes.
TEST(DeleteUser, KeepsNamesAndOrder) {
    StoreFixture f;
    f.store.users = {SshUser{"root", std::nullopt, ref_a, {}}, SshUser{"bob", std::nullopt, {}, {}}};
    f.config("Server", "root");
    f.save();
    // With every save blocked, deleting an unknown name still succeeds, which shows it neither
    // changes nor saves anything.
    StoreFixture::block(f.paths.connections_file);
    EXPECT_TRUE(store::delete_user(f.store, "ghost"));
    StoreFixture::unblock(f.paths.connections_file);

    // root holds a password reference, so deleting it needs the open vault.
    EXPECT_EQ(store::delete_user(f.store, " root "), std::unexpected(CoreError::VaultLocked()));
    auto& vault = f.open_vault();
    ASSERT_TRUE(store::delete_user(f.store, " root "));
    ASSERT_EQ(vault.kinds(), Paths{"delete"});
    EXPECT_EQ(vault.calls[0].argument, ref_a);
    // The delete call saw the inventory as already saved, so the entry goes only after the save
    // succeeds.
    EXPECT_EQ(vault.calls[0].inventory, f.inventory_file());
    ASSERT_EQ(f.store.users.size(), 1u);
    // The folder configuration still names the deleted user, so references are not rewritten.
    EXPECT_EQ(f.store.folder_configs["Server"].user, "root");
}

// Catches counts that miss padded names or count the default user or inherited names.
TEST(UserUsageCount, TrimmedOwnNamesOnly) {
    StoreFixture f;
    f.config("A", " root ");
    f.config("A/B", "root");
    f.config("C", "admin");
    f.relay("1", "A", "root ");
    f.relay("2", "A");
    f.relay("3", "C", "rooty");
    f.store.settings.default_user = "root";
    // Counted are A's padded name, A/B and relay 1's padded name, which makes 3. Relay 2 without
    // its own name, relay 3's "rooty" and the default user are not counted.
    EXPECT_EQ(store::user_usage_count(f.store, " root "), 3u);
}

// Catches folder credentials saved for unknown folders, or an emptied configuration removed.
TEST(SaveFolderConfig, ChecksAndEmptyRecord) {
    StoreFixture f;
    f.store.folders = {"Server", "Web"};
    // An unknown folder is refused before the user name is looked at.
    EXPECT_EQ(store::save_folder_config(f.store, "Nope", "", PasswordChange::keep()),
              std::unexpected(CoreError::FolderNotFound("Nope")));
    EXPECT_EQ(store::save_folder_config(f.store, "Web", " -x", PasswordChange::keep()),
              std::unexpected(CoreError::InvalidUser("-x")));
    // A blank user with removal succeeds even though no vault was opened in this test.
    ASSERT_TRUE(store::save_folder_config(f.store, "Web", "  ", PasswordChange::remove()));
    ASSERT_EQ(f.store.folder_configs.count("Web"), 1u);
    // The emptied configuration stays as a record with empty fields and is also written to the
    // inventory.
    EXPECT_EQ(f.store.folder_configs["Web"], (FolderConfig{"Web", "", std::nullopt, ""}));
    EXPECT_EQ(f.inventory_json()["folder_configs"][0]["name"], "Web");
    ASSERT_TRUE(store::save_folder_config(f.store, "Web", " deploy ", PasswordChange::keep()));
    EXPECT_EQ(f.store.folder_configs["Web"].user, "deploy");
}

// Catches folder passwords stored while locked, after the save, or deleted before it.
TEST(SaveFolderConfig, VaultOrder) {
    StoreFixture f;
    f.store.folders = {"Server", "Web"};
    f.config("Web", "old", ref_a).password = secret("legacy");
    f.save();
    // The folder has a stored reference and the vault is locked, so both calls fail and the user
    // "old" stays in place.
    EXPECT_EQ(store::save_folder_config(f.store, "Web", "u", PasswordChange::set(secret("pw"))),
              std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(store::save_folder_config(f.store, "Web", "u", PasswordChange::remove()),
              std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(f.store.folder_configs["Web"].user, "old");

    auto& vault = f.open_vault();
    vault.entries[ref_a] = "x";
    const std::string saved = f.inventory_file();
    ASSERT_TRUE(store::save_folder_config(f.store, "Web", "u", PasswordChange::set(secret("pw"))));
    ASSERT_EQ(vault.kinds(), Paths{"set_folder"});
    EXPECT_EQ(vault.calls[0].argument, "Web");
    EXPECT_EQ(vault.calls[0].argument2, "u");
    // The set call carries the folder name and the new user, and it ran against the inventory from
    // before the save.
    EXPECT_EQ(vault.calls[0].inventory, saved);
    EXPECT_FALSE(f.store.folder_configs["Web"].password);
    // The legacy plain password is gone from memory and from the file on disk.
    EXPECT_EQ(f.inventory_file().find("legacy"), std::string::npos);

    ASSERT_TRUE(store::save_folder_config(f.store, "Web", "u", PasswordChange::remove()));
    EXPECT_EQ(vault.kinds().back(), "delete");
    // The delete ran after the save, and the reference is cleared.
    EXPECT_EQ(vault.calls.back().inventory, f.inventory_file());
    EXPECT_TRUE(f.store.folder_configs["Web"].password_ref.empty());

    // The vault fails its next folder write, and the store must keep user "u" rather than taking
    // "v".
    vault.failing.insert("set_folder");
    EXPECT_EQ(store::save_folder_config(f.store, "Web", "v", PasswordChange::set(secret("pw"))),
              std::unexpected(CoreError::VaultWrite("test")));
    EXPECT_EQ(f.store.folder_configs["Web"].user, "u");
}

// Catches a user or folder change whose failed save leaves memory changed or deletes a vault entry.
TEST(UserOperations, RollBackOnFailedSave) {
    using Op = std::function<CoreResult<>(Store&)>;
    // Each case changes memory before saving: "neu" adds a record, and the others change or remove
    // root or the Server configuration. A rollback has to undo each of these.
    const std::pair<const char*, Op> operations[] = {
        {"save new user", [](Store& s) { return store::save_user(s, "neu", PasswordChange::keep(), ""); }},
        {"remove user password", [](Store& s) { return store::save_user(s, "root", PasswordChange::remove(), ""); }},
        {"set user password", [](Store& s) { return store::set_user_password(s, "root", secret("pw")); }},
        {"delete user", [](Store& s) { return store::delete_user(s, "root"); }},
        {"folder config", [](Store& s) { return store::save_folder_config(s, "Server", "x", PasswordChange::remove()); }},
    };
    for (const auto& [name, op] : operations) {
        SCOPED_TRACE(name);
        StoreFixture f;
        f.store.users.push_back(SshUser{"root", std::nullopt, ref_a, "k"});
        f.config("Server", "root", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
        // The vault is opened before the snapshot, so the password operations get past the vault
        // check and fail only at the blocked save.
        auto& vault = f.open_vault();
        f.save();
        auto before = store::snapshot_inventory(f.store);
        StoreFixture::block(f.paths.connections_file);
        auto result = op(f.store);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, CoreError::Kind::SaveFailed);
        expect_same_inventory(store::snapshot_inventory(f.store), before);
        // No vault entry may be deleted when the save fails, because the restored records still
        // point at them.
        EXPECT_EQ(vault.count("delete"), 0u);
    }
}

}  // namespace
