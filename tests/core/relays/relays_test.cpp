/*
 * Tests the relay operations of the store: validation and defaults for input, then add, update,
 * duplicate, move and delete. The store fixture provides a fake vault that records each call
 * together with the inventory file as it was at that moment. Comparing that snapshot with the
 * saved file shows whether a vault write came before or after the save. Vault entries are written
 * before the inventory is saved and deleted only after it. A locked vault or a failed save leaves
 * the inventory unchanged.
 */
#include "core/store/relays.hpp"

#include "support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Paths = std::vector<std::string>;
using MoveKind = RelayMoveTarget::Kind;

// A 32-character reference used as the key of a fake vault entry.
constexpr const char* ref_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Builds an input with a name, host and folder; user, port and password stay at the
// ConnectionInput defaults.
ConnectionInput input(std::string host = "web.example.org", std::string group = "Server") {
    ConnectionInput in;
    in.name = "Web";
    in.group = std::move(group);
    in.host = std::move(host);
    return in;
}

// Relay ids in store order, which is the order the position checks compare against.
std::vector<std::string> ids(const Store& s) {
    std::vector<std::string> out;
    for (const auto& c : s.connections) out.push_back(c.id);
    return out;
}

// Catches checks run in the wrong order or defaults not applied to blank names and folders.
TEST(NormalizeConnection, ChecksAndDefaults) {
    struct Case {
        const char* name;
        const char* group;
        const char* host;
        const char* user;
        std::uint16_t port;
        CoreResult<NormalizedConnection> result;
    };
    auto ok = [](const char* n, const char* g) { return CoreResult<NormalizedConnection>(NormalizedConnection{n, g}); };
    // The cases fix the check order: host, then port, then user, then folder depth. A bad host
    // with a too-deep folder reports InvalidHost, and port 0 is reported before a bad user. Only
    // blank names and folders get defaults; " A" keeps its leading space. Three folder levels
    // pass, four do not.
    const Case cases[] = {
        {"  ", "Web", "h", "", 22, ok("Unbenanntes Relais", "Web")},
        {" Web ", " \t", "h", "", 22, ok("Web", "Server")},
        {"Web", " A", "h", "", 22, ok("Web", " A")},
        {"Web", "A/B/C", "h", "", 22, ok("Web", "A/B/C")},
        {"Web", "A/B/C/D", "h", "", 22, std::unexpected(CoreError::FolderTooDeep())},
        {"Web", "A/B/C/D", "-oProxyCommand=x", "", 0, std::unexpected(CoreError::InvalidHost("-oProxyCommand=x"))},
        {"Web", "A/B/C/D", "h", "-x", 0, std::unexpected(CoreError::InvalidPort())},
        {"Web", "A/B/C/D", "h", "-x", 22, std::unexpected(CoreError::InvalidUser("-x"))},
        {"Web", "Server", "h", "a b", 22, std::unexpected(CoreError::InvalidUser("a b"))},
    };
    for (const auto& c : cases) {
        ConnectionInput in;
        in.name = c.name;
        in.group = c.group;
        in.host = c.host;
        in.user = c.user;
        in.port = c.port;
        auto got = store::normalize_connection(in);
        // Asserting the kind of result first means the branch below reads only the side that
        // exists.
        ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name << " " << c.group << " " << c.host;
        if (got) {
            EXPECT_EQ(got->name, c.result->name);
            EXPECT_EQ(got->group, c.result->group);
        } else {
            EXPECT_EQ(got.error(), c.result.error());
        }
    }
}

// Catches an add that writes anything while the vault is locked, or keeps a password for Remove.
TEST(AddConnection, LockedVaultAndNoPassword) {
    StoreFixture f;
    f.save();
    const std::string before = f.inventory_file();
    auto in = input();
    in.password = PasswordChange::set(secret("pw"));
    // With a locked vault a password cannot be stored, so the add fails and the file stays the
    // same byte for byte.
    EXPECT_EQ(store::add_connection(f.store, in), std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(f.inventory_file(), before);

    // Remove on a new relay stores no password. The new subfolder's parent "Neu" is saved before
    // "Neu/Sub", after the existing "Server".
    in.password = PasswordChange::remove();
    in.group = "Neu/Sub";
    auto id = store::add_connection(f.store, in);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 8u);
    const Connection* c = f.find(*id);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->password_ref.empty());
    EXPECT_FALSE(c->password);
    EXPECT_FALSE(c->open_in_external_wezterm);
    EXPECT_EQ(f.saved_groups(), (Paths{"Server", "Neu", "Neu/Sub"}));
}

// Catches a password written to the vault after the save, or not referenced by the new relay.
TEST(AddConnection, VaultEntryBeforeTheSave) {
    StoreFixture f;
    f.relay("r1", "Server");
    f.save();
    const std::string before = f.inventory_file();
    auto& vault = f.open_vault();
    auto in = input();
    in.user = "deploy";
    in.password = PasswordChange::set(secret("s3cret"));
    auto id = store::add_connection(f.store, in);
    ASSERT_TRUE(id);
    // Exactly one vault call, carrying the new id and user. Its inventory snapshot is the file
    // from before the add, so the entry was written before the save.
    ASSERT_EQ(vault.kinds(), Paths{"set_connection"});
    EXPECT_EQ(vault.calls[0].argument, *id);
    EXPECT_EQ(vault.calls[0].argument2, "deploy");
    EXPECT_EQ(vault.calls[0].inventory, before);
    EXPECT_EQ(vault.entries.at(f.find(*id)->password_ref), "s3cret");
    EXPECT_EQ(ids(f.store).back(), *id);
    // Only the reference reaches the inventory file; the password text never does.
    EXPECT_EQ(f.inventory_file().find("s3cret"), std::string::npos);

    // If the vault write fails, the relay is not added and the file is not rewritten.
    vault.failing.insert("set_connection");
    const std::string saved = f.inventory_file();
    EXPECT_EQ(store::add_connection(f.store, in), std::unexpected(CoreError::VaultWrite("test")));
    EXPECT_EQ(f.store.connections.size(), 2u);
    EXPECT_EQ(f.inventory_file(), saved);
}

// Catches an edit that moves the relay, drops its flag, or deletes the released entry before the save.
TEST(UpdateConnection, PasswordChanges) {
    StoreFixture f;
    f.relay("r0", "Server");
    auto& r1 = f.relay("r1", "Server");
    r1.password_ref = ref_a;
    // r1 carries both a vault reference and a legacy plaintext, so the steps below can show which
    // of the two each change keeps.
    r1.password = secret("legacy");
    r1.open_in_external_wezterm = true;
    f.relay("r2", "Server");
    f.save();

    auto in = input("new.example.org", "Other");
    in.name = " Neu ";
    in.port = 2222;
    in.password = PasswordChange::remove();
    // Remove and Set both need the vault and fail while it is locked. An unknown id reports
    // ConnectionNotFound even with the vault locked, so the lookup comes first.
    EXPECT_EQ(store::update_connection(f.store, "r1", in), std::unexpected(CoreError::VaultLocked()));
    in.password = PasswordChange::set(secret("x"));
    EXPECT_EQ(store::update_connection(f.store, "r1", in), std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(store::update_connection(f.store, "zz", in), std::unexpected(CoreError::ConnectionNotFound("zz")));

    // Keep needs no vault. The fields are replaced and the name trimmed, while the position, the
    // external flag, the reference and the legacy plaintext all stay.
    in.password = PasswordChange::keep();
    ASSERT_TRUE(store::update_connection(f.store, "r1", in));
    const Connection* c = f.find("r1");
    EXPECT_EQ(ids(f.store), (Paths{"r0", "r1", "r2"}));
    EXPECT_EQ(c->name, "Neu");
    EXPECT_EQ(c->group, "Other");
    EXPECT_EQ(c->host, "new.example.org");
    EXPECT_EQ(c->port, 2222);
    EXPECT_TRUE(c->open_in_external_wezterm);
    EXPECT_EQ(c->password_ref, ref_a);
    EXPECT_TRUE(c->password);
    EXPECT_EQ(f.saved_groups(), (Paths{"Server", "Other"}));

    auto& vault = f.open_vault();
    vault.entries[ref_a] = "old";
    // Set with an open vault rewrites the existing entry under the same reference and drops the
    // legacy plaintext.
    in.password = PasswordChange::set(secret("new"));
    ASSERT_TRUE(store::update_connection(f.store, "r1", in));
    EXPECT_EQ(f.find("r1")->password_ref, ref_a);  // the relay's entry is updated, not replaced
    EXPECT_FALSE(f.find("r1")->password);
    EXPECT_EQ(vault.entries[ref_a], "new");

    in.password = PasswordChange::remove();
    ASSERT_TRUE(store::update_connection(f.store, "r1", in));
    EXPECT_TRUE(f.find("r1")->password_ref.empty());
    // The delete's snapshot equals the current file and no longer holds the reference, so the
    // entry was deleted after the save.
    ASSERT_EQ(vault.kinds(), (Paths{"set_connection", "delete"}));
    EXPECT_EQ(vault.calls[1].argument, ref_a);
    EXPECT_EQ(vault.calls[1].inventory, f.inventory_file());
    EXPECT_EQ(vault.calls[1].inventory.find(ref_a), std::string::npos);
}

// Catches a copy placed at the end, sharing the source's vault entry, or keeping the external flag.
TEST(DuplicateConnection, PlacementAndPassword) {
    StoreFixture f;
    auto& src = f.relay("r1", "Server");
    src.password_ref = ref_a;
    src.open_in_external_wezterm = true;
    f.relay("r2", "Server");
    f.save();

    // Copying a relay whose password is in the vault needs an open vault unless the input removes
    // the password.
    EXPECT_EQ(store::duplicate_connection(f.store, "r1", input()), std::unexpected(CoreError::VaultLocked()));
    auto in = input();
    in.password = PasswordChange::remove();
    auto plain_copy = store::duplicate_connection(f.store, "r1", in);
    ASSERT_TRUE(plain_copy);
    // The copy is placed right after its source; it gets no reference and no external flag.
    EXPECT_EQ(ids(f.store), (Paths{"r1", *plain_copy, "r2"}));
    EXPECT_FALSE(f.find(*plain_copy)->open_in_external_wezterm);
    EXPECT_TRUE(f.find(*plain_copy)->password_ref.empty());

    auto& vault = f.open_vault();
    // The source's entry is gone: the copy gets no password and no error.
    auto orphan_copy = store::duplicate_connection(f.store, "r1", input());
    ASSERT_TRUE(orphan_copy);
    EXPECT_TRUE(f.find(*orphan_copy)->password_ref.empty());

    // Each new copy goes directly after the source, so this one sits at index 1, ahead of the
    // earlier copies. It gets its own reference holding the same password.
    vault.entries[ref_a] = "pw";
    auto copy = store::duplicate_connection(f.store, "r1", input());
    ASSERT_TRUE(copy);
    const std::string copy_ref = f.find(*copy)->password_ref;
    EXPECT_NE(copy_ref, ref_a);
    EXPECT_EQ(vault.entries.at(copy_ref), "pw");
    EXPECT_EQ(ids(f.store)[1], *copy);
    EXPECT_EQ(store::duplicate_connection(f.store, "zz", input()), std::unexpected(CoreError::ConnectionNotFound("zz")));
}

// Catches a legacy plaintext copied while the vault is locked, or copied as plaintext at all.
TEST(DuplicateConnection, LegacyPlaintextGoesToTheVault) {
    StoreFixture f;
    // A legacy plaintext is never copied as plaintext: it needs the vault and goes into a new
    // entry there.
    f.relay("r1", "Server").password = secret("legacy");
    EXPECT_EQ(store::duplicate_connection(f.store, "r1", input()), std::unexpected(CoreError::VaultLocked()));
    auto& vault = f.open_vault();
    auto copy = store::duplicate_connection(f.store, "r1", input());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(f.find(*copy)->password);
    EXPECT_EQ(vault.entries.at(f.find(*copy)->password_ref), "legacy");
}

// One move case: the target, the expected id order and the folder that m ends up in.
struct MovePlacement {
    const char* name;
    RelayMoveTarget target;
    Paths order;
    const char* folder;
};

// Catches positions computed before the moved relay was taken out, and empty folders not placing at the end.
TEST(MoveConnection, Positions) {
    // Positions count after m has been taken out. Before b2 or at the start of B leaves the order
    // as it was. Empty folder C has no relays to anchor to, so both start and end put m last.
    const MovePlacement cases[] = {
        {"before a relay", {MoveKind::BeforeRelay, "b2"}, {"a1", "a2", "m", "b2", "b3"}, "B"},
        {"after a relay", {MoveKind::AfterRelay, "b2"}, {"a1", "a2", "b2", "m", "b3"}, "B"},
        {"after a relay in its own folder", {MoveKind::AfterRelay, "a2"}, {"a1", "a2", "m", "b2", "b3"}, "A"},
        {"folder start", {MoveKind::FolderStart, "B"}, {"a1", "a2", "m", "b2", "b3"}, "B"},
        {"folder end", {MoveKind::FolderEnd, "B"}, {"a1", "a2", "b2", "b3", "m"}, "B"},
        {"folder start of its own folder", {MoveKind::FolderStart, "A"}, {"m", "a1", "a2", "b2", "b3"}, "A"},
        {"end of another folder", {MoveKind::FolderEnd, "A"}, {"a1", "a2", "m", "b2", "b3"}, "A"},
        {"empty folder start", {MoveKind::FolderStart, "C"}, {"a1", "a2", "b2", "b3", "m"}, "C"},
        {"empty folder end", {MoveKind::FolderEnd, "C"}, {"a1", "a2", "b2", "b3", "m"}, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.store.folders = {"A", "B", "C"};
        f.relay("a1", "A");
        f.relay("a2", "A");
        f.relay("m", "B");
        f.relay("b2", "B");
        f.relay("b3", "B");
        // the relay under test starts between a2 and b2, in B
        ASSERT_TRUE(store::move_connection(f.store, "m", c.target));
        EXPECT_EQ(ids(f.store), c.order);
        EXPECT_EQ(f.find("m")->group, c.folder);
    }
}

// Catches a move onto itself that saves, and targets that are not checked.
TEST(MoveConnection, NoOpsAndErrors) {
    StoreFixture f;
    f.relay("r1", "Server");
    f.save();
    // Blocking the file makes any save fail. The self-moves still succeed, so they do not save,
    // and the errors are reported before any save.
    StoreFixture::block(f.paths.connections_file);
    EXPECT_TRUE(store::move_connection(f.store, "r1", {MoveKind::BeforeRelay, "r1"}));
    EXPECT_TRUE(store::move_connection(f.store, "r1", {MoveKind::AfterRelay, "r1"}));
    EXPECT_EQ(store::move_connection(f.store, "zz", {MoveKind::FolderEnd, "Server"}),
              std::unexpected(CoreError::ConnectionNotFound("zz")));
    EXPECT_EQ(store::move_connection(f.store, "r1", {MoveKind::AfterRelay, "zz"}),
              std::unexpected(CoreError::ConnectionNotFound("zz")));
    EXPECT_EQ(store::move_connection(f.store, "r1", {MoveKind::FolderStart, "Nope"}),
              std::unexpected(CoreError::FolderNotFound("Nope")));
}

// Catches a moved relay that keeps a password only meant for its old folder, or loses one that differs.
TEST(MoveConnection, OwnPasswordAcrossFolders) {
    StoreFixture f;
    f.store.folders = {"A", "B"};
    // Folder A has its own vault password. Relays with a user inherit it by the moves below, and
    // their own passwords either match it or not.
    f.config("A", "", "ffffffffffffffffffffffffffffffff");
    auto& no_user = f.relay("nouser", "A");
    no_user.password_ref = ref_a;
    auto& differs = f.relay("differs", "A", "root");
    differs.password_ref = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    auto& same = f.relay("same", "A", "root");
    same.password_ref = "cccccccccccccccccccccccccccccccc";
    auto& legacy = f.relay("legacy", "A", "root");
    legacy.password = secret("folder-pw");
    f.save();

    // Moving a relay that owns a vault reference needs the vault, even when the reference is kept
    // in the end.
    EXPECT_EQ(store::move_connection(f.store, "nouser", {MoveKind::FolderEnd, "B"}),
              std::unexpected(CoreError::VaultLocked()));

    auto& vault = f.open_vault();
    vault.entries["ffffffffffffffffffffffffffffffff"] = "folder-pw";
    vault.entries[ref_a] = "own-pw";
    vault.entries["bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"] = "other-pw";
    vault.entries["cccccccccccccccccccccccccccccccc"] = "folder-pw";

    // The relay without a user loses its own entry on leaving A, even though its value differs
    // from the folder's. The entry is deleted after the save.
    ASSERT_TRUE(store::move_connection(f.store, "nouser", {MoveKind::FolderEnd, "B"}));
    EXPECT_TRUE(f.find("nouser")->password_ref.empty());
    ASSERT_EQ(vault.calls.back().what, "delete");
    EXPECT_EQ(vault.calls.back().argument, ref_a);
    EXPECT_EQ(vault.calls.back().inventory, f.inventory_file());

    // Clearing the calls lets the delete count below cover only the next move.
    vault.calls.clear();
    // An own password that differs from the folder's is kept, and no entry is deleted.
    ASSERT_TRUE(store::move_connection(f.store, "differs", {MoveKind::FolderEnd, "B"}));
    EXPECT_EQ(f.find("differs")->password_ref, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(vault.count("delete"), 0u);

    // An own password equal to the old folder's is dropped and its entry deleted; a legacy
    // plaintext equal to it is dropped too.
    ASSERT_TRUE(store::move_connection(f.store, "same", {MoveKind::FolderEnd, "B"}));
    EXPECT_TRUE(f.find("same")->password_ref.empty());
    EXPECT_EQ(vault.kinds().back(), "delete");

    ASSERT_TRUE(store::move_connection(f.store, "legacy", {MoveKind::FolderEnd, "B"}));
    EXPECT_FALSE(f.find("legacy")->password);
}

// Catches a relay deleted while its vault entry cannot go, or the entry deleted before the save.
TEST(DeleteConnection, EntryAfterTheSave) {
    StoreFixture f;
    f.relay("r1", "Server").password_ref = ref_a;
    f.relay("r2", "Server");
    f.save();
    // A relay with a reference cannot be deleted while the vault is locked. One without a
    // reference needs no vault.
    EXPECT_EQ(store::delete_connection(f.store, "r1"), std::unexpected(CoreError::VaultLocked()));
    EXPECT_TRUE(store::delete_connection(f.store, "r2"));
    auto& vault = f.open_vault();
    ASSERT_TRUE(store::delete_connection(f.store, "r1"));
    // One delete call whose snapshot equals the current file: the relay is saved away first, then
    // its entry deleted.
    ASSERT_EQ(vault.kinds(), Paths{"delete"});
    EXPECT_EQ(vault.calls[0].inventory, f.inventory_file());
    EXPECT_TRUE(f.store.connections.empty());
    EXPECT_EQ(store::delete_connection(f.store, "r1"), std::unexpected(CoreError::ConnectionNotFound("r1")));

    f.relay("r3", "Server").password_ref = ref_a;
    f.save();
    // Because the save comes first, a failing vault delete still reports VaultWrite, yet the relay
    // is already gone from memory and from the file.
    vault.failing.insert("delete");
    EXPECT_EQ(store::delete_connection(f.store, "r3"), std::unexpected(CoreError::VaultWrite("test")));
    EXPECT_TRUE(f.store.connections.empty());
    EXPECT_EQ(f.inventory_file().find("r3"), std::string::npos);
}

// Catches a relay change whose failed save leaves memory changed or deletes a vault entry anyway.
TEST(RelayOperations, RollBackOnFailedSave) {
    using Op = std::function<CoreResult<>(Store&)>;
    auto set = [] {
        auto in = input();
        in.password = PasswordChange::set(secret("pw"));
        return in;
    };
    auto removing = [] {
        auto in = input("h", "Other");
        in.password = PasswordChange::remove();
        return in;
    };
    // Turns an id result into the common CoreResult<> so that every operation fits one table.
    auto drop_id = [](CoreResult<std::string> r) -> CoreResult<> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    // Each operation would save. Update with Remove would also delete r1's entry after saving, and
    // "reorder" moves r2 ahead of r1.
    const std::pair<const char*, Op> operations[] = {
        {"add", [&](Store& s) { return drop_id(store::add_connection(s, set())); }},
        {"update", [&](Store& s) { return store::update_connection(s, "r1", removing()); }},
        {"duplicate", [&](Store& s) { return drop_id(store::duplicate_connection(s, "r1", input())); }},
        {"move", [](Store& s) { return store::move_connection(s, "r1", {MoveKind::FolderEnd, "Other"}); }},
        {"reorder", [](Store& s) { return store::move_connection(s, "r2", {MoveKind::BeforeRelay, "r1"}); }},
        {"delete", [](Store& s) { return store::delete_connection(s, "r1"); }},
    };
    for (const auto& [name, op] : operations) {
        SCOPED_TRACE(name);
        StoreFixture f;
        f.store.folders = {"Server", "Other"};
        f.relay("r1", "Server").password_ref = ref_a;
        f.relay("r2", "Server");
        auto& vault = f.open_vault();
        vault.entries[ref_a] = "pw";
        f.save();
        auto before = store::snapshot_inventory(f.store);
        // With the file blocked each save fails. The inventory must match the snapshot, no entry
        // may be deleted, and r1's entry must survive.
        StoreFixture::block(f.paths.connections_file);
        auto result = op(f.store);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, CoreError::Kind::SaveFailed);
        expect_same_inventory(store::snapshot_inventory(f.store), before);
        EXPECT_EQ(vault.count("delete"), 0u);
        EXPECT_TRUE(vault.entries.contains(ref_a));
    }
}

// Catches a folder listing that sorts, drops empty folders, or shows relays in the wrong folder.
TEST(ConnectionsByFolder, FolderOrderAndRelayOrder) {
    StoreFixture f;
    // Folders are listed in stored order, not sorted, and A/X appears although it holds no relays.
    f.store.folders = {"B", "A", "A/X"};
    f.relay("1", "A");
    f.relay("2", "B");
    f.relay("3", "A");
    auto grouped = store::connections_by_folder(f.store);
    ASSERT_EQ(grouped.size(), 3u);
    EXPECT_EQ(grouped[0].first, "B");
    EXPECT_EQ(grouped[1].first, "A");
    ASSERT_EQ(grouped[1].second.size(), 2u);
    // Within a folder, relays keep their store order: 1 before 3.
    EXPECT_EQ(grouped[1].second[0].id, "1");
    EXPECT_EQ(grouped[1].second[1].id, "3");
    EXPECT_TRUE(grouped[2].second.empty());
}

}  // namespace
