#include "vault_fixture.hpp"

#include "base/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Creation failures are recorded with ADD_FAILURE and the test goes on; its first write on the
// vault then fails as well.
struct OpenVault {
    TempDir tmp;
    Vault v{tmp / "vault.kdbx"};
    OpenVault() {
        auto created = vault::create(v, secret("master"), fast_settings());
        if (!created) ADD_FAILURE() << core_error_display(created.error());
    }
    // Parses the current file bytes with the given password without going through any Vault
    // handle, so entry fields, groups and protection flags are checked as they were written.
    kdbx::Database reopen(const std::string& password = "master") {
        auto bytes = slurp(v.path);
        auto db = kdbx::Database::open(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            kdbx::CompositeKey::from_password(password));
        if (!db) ADD_FAILURE() << db.error().message;
        return std::move(*db);
    }
};

// Collects only the direct child groups, in the order groups() yields them; the exact vector
// comparisons on the group tree depend on that order.
std::vector<std::string> group_names(kdbx::Group g) {
    std::vector<std::string> out;
    for (auto& child : g.groups()) out.emplace_back(child.name());
    return out;
}

// Catches a create that overwrites what is at the path or accepts an empty password.
TEST(VaultCreate, RefusesEmptyPasswordAndExistingEntries) {
    TempDir tmp;
    Vault v(tmp / "vault.kdbx");
    // An empty master password is refused before anything is written, so no file exists
    // afterwards.
    EXPECT_EQ(vault::create(v, secret(""), fast_settings()).error(), CoreError::EmptyPassword());
    EXPECT_FALSE(vault::file_exists(v));

    spit(v.path, "keep");
    EXPECT_EQ(vault::create(v, secret("pw"), fast_settings()).error(), CoreError::VaultPathExists());
    EXPECT_EQ(slurp(v.path), "keep");
    fs::remove(v.path);
    fs::create_directory(v.path);
    EXPECT_EQ(vault::create(v, secret("pw"), fast_settings()).error(), CoreError::VaultPathExists());
    fs::remove(v.path);
    // A dangling symlink counts as existing for file_exists, and create must neither replace the
    // link nor create its target through it.
    fs::create_symlink(tmp / "nowhere", v.path);
    EXPECT_TRUE(vault::file_exists(v));
    EXPECT_EQ(vault::create(v, secret("pw"), fast_settings()).error(), CoreError::VaultPathExists());
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_FALSE(vault::is_open(v));
}

// Catches a new vault without the group tree or with the wrong file parameters.
TEST(VaultCreate, NewVaultHasTheGroupTreeAndParameters) {
    TempDir tmp;
    Vault v(tmp / "vault.kdbx");
    // Settings are left at their default here, so the stored KDF parameters can be compared with
    // new_vault_settings() exactly below.
    ASSERT_TRUE(vault::create(v, secret("master")));  // the real parameters, once
    EXPECT_TRUE(vault::is_open(v));
    // The new vault is readable and writable by its owner only.
    EXPECT_EQ(file_mode(v.path), 0600u);
    auto bytes = slurp(v.path);
    auto info = kdbx::inspect(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, (kdbx::Version{4, 1}));
    EXPECT_EQ(info->settings, vault::new_vault_settings());

    auto db = kdbx::Database::open(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                   kdbx::CompositeKey::from_password("master"));
    ASSERT_TRUE(db);
    EXPECT_EQ(db->root().name(), "Root");
    EXPECT_EQ(group_names(db->root()), std::vector<std::string>{"Travena"});
    EXPECT_EQ(group_names(db->root().groups()[0]), (std::vector<std::string>{"Connections", "Folders", "Users"}));
    EXPECT_TRUE(db->entries().empty());
}

// Catches unlock errors mapped to the wrong variant, or a failed unlock that drops the open database.
TEST(VaultUnlock, ErrorsAndStateKeeping) {
    TempDir tmp;
    Vault missing(tmp / "none.kdbx");
    // A path with nothing at it maps to NoVault rather than to a read or corrupt error.
    EXPECT_EQ(vault::unlock(missing, secret("x")).error(), CoreError::NoVault());

    OpenVault ov;
    auto ref = vault::set_user_credentials(ov.v, "root", secret("s3cret"), "");
    ASSERT_TRUE(ref);
    Vault other(ov.v.path);
    EXPECT_EQ(vault::unlock(other, secret("wrong")).error(), CoreError::WrongMasterPassword());
    EXPECT_FALSE(vault::is_open(other));
    ASSERT_TRUE(vault::unlock(other, secret("master")));
    EXPECT_EQ(password_of(other, *ref), "s3cret");

    std::string bytes = slurp(ov.v.path);
    fs::path truncated = tmp / "truncated.kdbx";
    // The first half of a valid vault gives a file that exists but cannot be parsed, which must
    // map to VaultCorrupt with the German display prefix.
    spit(truncated, bytes.substr(0, bytes.size() / 2));
    Vault t(truncated);
    auto failed = vault::unlock(t, secret("master"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, CoreError::Kind::VaultCorrupt);
    EXPECT_TRUE(core_error_display(failed.error()).starts_with("Der Tresor ist beschädigt oder nicht lesbar: "));

    // An open vault keeps its database when another unlock fails.
    other.path = truncated;
    // The handle was unlocked from the intact file; pointing it at the truncated copy makes this
    // unlock fail, and the earlier database and its entries must still be usable.
    EXPECT_FALSE(vault::unlock(other, secret("master")));
    EXPECT_TRUE(vault::is_open(other));
    EXPECT_EQ(password_of(other, *ref), "s3cret");

    fs::create_directory(tmp / "dir.kdbx");
    Vault dir(tmp / "dir.kdbx");
    // A directory at the path is a problem with the file object, reported as VaultWrite, while an
    // empty regular file below is reported as VaultCorrupt.
    EXPECT_EQ(vault::unlock(dir, secret("master")).error().kind, CoreError::Kind::VaultWrite);

    spit(tmp / "empty.kdbx", "");
    Vault empty(tmp / "empty.kdbx");
    EXPECT_EQ(vault::unlock(empty, secret("master")).error().kind, CoreError::Kind::VaultCorrupt);
}

// Catches lookups that ignore the locked state, a candidate order, or empty passwords.
TEST(VaultLookup, CandidatesInOrder) {
    TempDir tmp;
    Vault locked(tmp / "v.kdbx");
    // An empty reference succeeds with no password even on a locked vault; only a non-empty
    // reference needs the vault to be open.
    EXPECT_TRUE(vault::get_password(locked, "").has_value());
    EXPECT_FALSE(vault::get_password(locked, "").value().has_value());
    EXPECT_EQ(vault::get_password(locked, "abc").error(), CoreError::VaultLocked());

    OpenVault ov;
    auto relay = vault::set_connection_password(ov.v, "ab12cd34", "web", "root", secret("relay-pw"), "");
    auto user = vault::set_user_credentials(ov.v, "admin", secret("user-pw"), "");
    ASSERT_TRUE(relay && user);
    // References are 32 characters, the form kdbx::Uuid::from_hex reads back further down.
    EXPECT_EQ(relay->size(), 32u);
    EXPECT_EQ(password_of(ov.v, *relay), "relay-pw");
    EXPECT_EQ(password_of(ov.v, "ab12cd34"), "relay-pw");        // by "travena_id=" note
    EXPECT_EQ(password_of(ov.v, "User: admin"), "user-pw");      // by title
    // A well-formed reference that matches no entry yields no password instead of an error.
    EXPECT_EQ(password_of(ov.v, "ffffffffffffffffffffffffffffffff"), "<none>");

    // An entry whose password is empty is passed over for the next candidate:
    // the relay noted "travena_id=User: bob" is empty, the entry titled so is not.
    ASSERT_TRUE(vault::set_connection_password(ov.v, "User: bob", "odd", "", secret(""), ""));
    // Titled "User: bob", so the lookup for that text finds it after passing over the empty relay
    // entry noted with the same text.
    ASSERT_TRUE(vault::set_user_credentials(ov.v, "bob", secret("bob-pw"), ""));
    EXPECT_EQ(password_of(ov.v, "User: bob"), "bob-pw");
}

// Catches writers that duplicate entries instead of updating the one they should find.
TEST(VaultWriters, FindTheEntryToUpdate) {
    OpenVault ov;
    // The second call passes the first reference and the third passes none, yet both must land on
    // the same entry: the third finds it through its "travena_id=id000001" note.
    auto first = vault::set_connection_password(ov.v, "id000001", "web", "root", secret("a"), "");
    auto again = vault::set_connection_password(ov.v, "id000001", "web2", "admin", secret("b"), *first);
    auto by_note = vault::set_connection_password(ov.v, "id000001", "web3", "admin", secret("c"), "");
    ASSERT_TRUE(first && again && by_note);
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(*first, *by_note);
    // Writes with an empty relay id are never matched to an existing entry, so each creates its
    // own.
    auto anon1 = vault::set_connection_password(ov.v, "", "x", "", secret("d"), "");
    auto anon2 = vault::set_connection_password(ov.v, "", "x", "", secret("e"), "");
    EXPECT_NE(*anon1, *anon2);

    auto db = ov.reopen();
    auto entry = db.find_entry(*kdbx::Uuid::from_hex(*first));
    ASSERT_TRUE(entry);
    // The title is rebuilt from the latest name and id on each write, here "web3" and "id000001".
    EXPECT_EQ(entry->field("Title"), "Relais: web3 (id000001)");
    EXPECT_EQ(entry->field("UserName"), "admin");
    EXPECT_EQ(entry->field("Password"), "c");
    EXPECT_TRUE(entry->is_protected("Password"));
    EXPECT_FALSE(entry->is_protected("Title"));
    // The relay id is kept twice, in Notes and in the custom field travena_id.
    EXPECT_EQ(entry->field("Notes"), "travena_id=id000001");
    EXPECT_EQ(entry->field("travena_id"), "id000001");
    EXPECT_EQ(entry->group().name(), "Connections");

    // A folder entry deleted by another program: the title in "Folders" is found again.
    auto folder = vault::set_folder_credentials(ov.v, "A/B", "ops", secret("f1"), "");
    ASSERT_TRUE(folder);
    // The given reference matches nothing, so the writer falls back to the entry titled "Folder:
    // A/B" in the Folders group and returns the same reference.
    auto reused = vault::set_folder_credentials(ov.v, "A/B", "ops", secret("f2"), "00000000000000000000000000000001");
    EXPECT_EQ(*reused, *folder);
    // The rename rewrites title, notes and the folder_path field, and keeps the password and user
    // name set earlier.
    ASSERT_TRUE(vault::rename_folder_entry(ov.v, *folder, "C/B"));
    db = ov.reopen();
    auto renamed = db.find_entry(*kdbx::Uuid::from_hex(*folder));
    EXPECT_EQ(renamed->field("Title"), "Folder: C/B");
    EXPECT_EQ(renamed->field("Notes"), "folder_path=C/B");
    EXPECT_EQ(renamed->field("folder_path"), "C/B");
    EXPECT_EQ(renamed->field("Password"), "f2");
    EXPECT_EQ(renamed->field("UserName"), "ops");

    auto user = vault::set_user_credentials(ov.v, "root", secret("u"), "");
    db = ov.reopen();
    auto u = db.find_entry(*kdbx::Uuid::from_hex(*user));
    EXPECT_EQ(u->field("Title"), "User: root");
    EXPECT_EQ(u->field("UserName"), "root");
    // User entries are found by title alone and carry no Notes.
    EXPECT_FALSE(u->field("Notes"));
    EXPECT_EQ(u->group().name(), "Users");
}

// Catches a delete that skips the save for unknown references, or removes the wrong entry.
TEST(VaultWriters, DeleteAlwaysSaves) {
    OpenVault ov;
    auto keep = vault::set_user_credentials(ov.v, "keep", secret("k"), "");
    auto gone = vault::set_user_credentials(ov.v, "gone", secret("g"), "");
    // None of these references names an entry (empty, not a UUID, an unknown UUID); delete still
    // succeeds and writes the file again.
    for (std::string ref : {std::string(), std::string("not-a-uuid"), std::string(32, 'f')}) {
        std::string before = slurp(ov.v.path);
        ASSERT_TRUE(vault::delete_entry(ov.v, ref));
        EXPECT_NE(slurp(ov.v.path), before) << ref;  // fresh seeds: every save changes the bytes
    }
    // Deleting a real reference removes only that entry, checked both in memory and in the
    // reopened file.
    ASSERT_TRUE(vault::delete_entry(ov.v, *gone));
    EXPECT_EQ(password_of(ov.v, *gone), "<none>");
    auto db = ov.reopen();
    EXPECT_FALSE(db.find_entry(*kdbx::Uuid::from_hex(*gone)));
    EXPECT_TRUE(db.find_entry(*kdbx::Uuid::from_hex(*keep)));
}

// Catches a failed save that leaves the database changed in memory or the file damaged.
TEST(VaultWriters, FailedSaveRollsBack) {
    OpenVault ov;
    auto ref = vault::set_user_credentials(ov.v, "root", secret("old"), "");
    const std::string before = slurp(ov.v.path);
    {
        // While this FileSizeLimit is in scope every writer here must fail its save with
        // VaultWrite.
        FileSizeLimit limit(16);
        auto failed = vault::set_user_credentials(ov.v, "root", secret("new"), *ref);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, CoreError::Kind::VaultWrite);
        EXPECT_EQ(vault::delete_entry(ov.v, *ref).error().kind, CoreError::Kind::VaultWrite);
        EXPECT_EQ(vault::rename_folder_entry(ov.v, *ref, "x").error().kind, CoreError::Kind::VaultWrite);
    }
    // After the failed saves neither the in-memory password nor any byte of the file has changed.
    EXPECT_EQ(password_of(ov.v, *ref), "old");
    EXPECT_EQ(slurp(ov.v.path), before);

    // A handle that was never unlocked refuses every writer with VaultLocked.
    Vault locked(ov.v.path);
    EXPECT_EQ(vault::set_user_credentials(locked, "x", secret("y"), "").error(), CoreError::VaultLocked());
    EXPECT_EQ(vault::delete_entry(locked, *ref).error(), CoreError::VaultLocked());
    EXPECT_EQ(vault::rename_folder_entry(locked, *ref, "x").error(), CoreError::VaultLocked());
}

// Catches a save that replaces a linked vault file by a regular file at the link.
TEST(VaultWriters, SymlinkedVaultStaysLinked) {
    TempDir tmp;
    fs::create_directory(tmp / "real");
    Vault real(tmp / "real/vault.kdbx");
    ASSERT_TRUE(vault::create(real, secret("m"), fast_settings()));
    // The link target is relative and resolves against tmp, where the link itself lives.
    fs::create_symlink("real/vault.kdbx", tmp / "link.kdbx");
    Vault linked(tmp / "link.kdbx");
    ASSERT_TRUE(vault::unlock(linked, secret("m")));
    auto ref = vault::set_user_credentials(linked, "root", secret("pw"), "");
    ASSERT_TRUE(ref);
    // After a save the path must still be the link, and the new entry must be readable through the
    // real file.
    EXPECT_TRUE(fs::is_symlink(tmp / "link.kdbx"));
    Vault check(tmp / "real/vault.kdbx");
    ASSERT_TRUE(vault::unlock(check, secret("m")));
    EXPECT_EQ(password_of(check, *ref), "pw");
}

// Catches a re-key that needs the open vault, changes its state, or damages the file on a wrong password.
TEST(VaultMasterPassword, ChangeWhileLockedAndOpen) {
    OpenVault ov;
    auto ref = vault::set_user_credentials(ov.v, "root", secret("pw"), "");
    // The change works on a handle that was never unlocked, reading the file with the old
    // password.
    Vault locked(ov.v.path);
    const std::string before = slurp(ov.v.path);
    // A wrong old password and, below, an empty new one are both refused without any change to the
    // file bytes.
    EXPECT_EQ(vault::change_master_password(locked, secret("nope"), secret("n")).error(),
              CoreError::WrongMasterPassword());
    EXPECT_EQ(vault::change_master_password(locked, secret("master"), secret("")).error(), CoreError::EmptyPassword());
    EXPECT_EQ(slurp(ov.v.path), before);

    ASSERT_TRUE(vault::change_master_password(locked, secret("master"), secret("neu")));
    // A change made through a locked handle leaves it locked; the old password no longer opens the
    // file.
    EXPECT_FALSE(vault::is_open(locked));
    EXPECT_EQ(vault::unlock(locked, secret("master")).error(), CoreError::WrongMasterPassword());
    ASSERT_TRUE(vault::unlock(locked, secret("neu")));
    EXPECT_EQ(password_of(locked, *ref), "pw");

    // Open: it stays open and later saves use the new key.
    ASSERT_TRUE(vault::change_master_password(locked, secret("neu"), secret("neuer")));
    // Changing the password of an open vault keeps it open, and the save that follows must use the
    // new key.
    EXPECT_TRUE(vault::is_open(locked));
    ASSERT_TRUE(vault::set_user_credentials(locked, "x", secret("y"), ""));
    Vault check(ov.v.path);
    EXPECT_TRUE(vault::unlock(check, secret("neuer")));
}

// Catches a create that publishes over a file which appeared during the key derivation.
TEST(VaultCreate, PublishingNeverReplaces) {
    TempDir tmp;
    spit(tmp / "taken", "theirs");
    // atomic_write_new must fail with EEXIST when the name is taken, keep the other file's content
    // and leave no temporary file behind.
    auto result = atomic_write_new(tmp / "taken", "ours");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, EEXIST);
    EXPECT_EQ(slurp(tmp / "taken"), "theirs");
    int leftovers = 0;
    // Any directory entry other than "taken" counts as a leftover.
    for (const auto& e : fs::directory_iterator(tmp.path())) leftovers += e.path().filename() != "taken";
    EXPECT_EQ(leftovers, 0);
    ASSERT_TRUE(atomic_write_new(tmp / "fresh", "ours"));
    EXPECT_EQ(slurp(tmp / "fresh"), "ours");
}

// Catches vault files that other KeePass clients cannot read.
TEST(VaultPeers, KeepassxcReadsOurVault) {
    OpenVault ov;
    // Quote, space and double quotes in the password check both the shell quoting of the command
    // and that the value is stored byte for byte.
    ASSERT_TRUE(vault::set_connection_password(ov.v, "ab12cd34", "web", "root", secret("p'w \"x\""), ""));
    int status = 0;
    // The master password reaches keepassxc-cli on stdin; stderr is merged into the output so a
    // failure shows its message.
    std::string listing = run("printf 'master\\n' | keepassxc-cli ls -R -q " + shell_quote(ov.v.path) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("Travena/"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Relais: web (ab12cd34)"), std::string::npos) << listing;
    std::string shown = run("printf 'master\\n' | keepassxc-cli show -s -a Password -q " + shell_quote(ov.v.path) +
                                " 'Travena/Connections/Relais: web (ab12cd34)' 2>&1",
                            &status);
    ASSERT_EQ(status, 0) << shown;
    // keepassxc-cli prints the attribute followed by a newline.
    EXPECT_EQ(shown, "p'w \"x\"\n");
}

}  // namespace
