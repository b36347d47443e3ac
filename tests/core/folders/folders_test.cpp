#include "core/folders.hpp"

#include "support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Paths = std::vector<std::string>;
using Kind = FolderMoveTarget::Kind;

// Catches a depth that counts levels instead of separators, or ignores doubled ones.
TEST(FolderPaths, Depth) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 1}, {"Server", 1}, {"A/B", 2}, {"A/B/C", 3}, {"A//B", 3}, {"A/", 2},
    };
    for (const auto& [path, depth] : cases) EXPECT_EQ(folder_depth(path), depth) << path;
}

// Catches the prefix trap (AB taken as lying within A) and a reversed test.
TEST(FolderPaths, Within) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"A/B", "A", true}, {"AB", "A", false}, {"A", "A/B", false}, {"A", "A", true},
        {"A/B/C", "A", true}, {"A/BC", "A/B", false}, {"A-B", "A", false}, {"", "A", false},
    };
    for (const auto& [path, folder, within] : cases) EXPECT_EQ(path_is_within(path, folder), within) << path << " in " << folder;
}

// Catches relocation that rewrites look-alike prefixes or loses the rest of the path.
TEST(FolderPaths, Relocate) {
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"A/B", "A", "X/Y", "X/Y/B"}, {"A", "A", "X", "X"}, {"AB", "A", "X", "AB"},
        {"A/B/C", "A/B", "Z", "Z/C"}, {"B/A", "A", "X", "B/A"},
    };
    for (const auto& [path, from, to, expected] : cases) EXPECT_EQ(relocate_path(path, from, to), expected) << path;
    Paths list{"A", "AB", "A/B", "C"};
    relocate_paths(list, "A", "N");
    EXPECT_EQ(list, (Paths{"N", "AB", "N/B", "C"}));
}

// Catches a parent taken at the first "/" instead of the last one.
TEST(FolderPaths, Parent) {
    EXPECT_EQ(folder_parent("A/B/C"), "A/B");
    EXPECT_EQ(folder_parent("A"), std::nullopt);
    EXPECT_EQ(folder_parent("A/"), "A");
}

// Catches names that are not trimmed by Unicode white space, or a slash let through.
TEST(FolderPaths, CheckName) {
    EXPECT_EQ(check_folder_name("  Web\t"), "Web");
    EXPECT_EQ(check_folder_name("\u00a0Web\u3000"), "Web");
    EXPECT_EQ(check_folder_name(" \u2003 "), std::unexpected(CoreError::EmptyFolderName()));
    EXPECT_EQ(check_folder_name(" a/b "), std::unexpected(CoreError::SlashInFolderName("a/b")));
}

// Catches a folder placed at the list's end instead of after its parent's subtree, and each check.
TEST(AddFolder, PlacesAndChecks) {
    StoreFixture f;
    f.store.folders = {"Server", "Server/DB", "Other", "A", "A/B", "A/B/C"};
    EXPECT_EQ(folders::add_folder(f.store, "Server", " Web "), "Server/Web");
    EXPECT_EQ(folders::add_folder(f.store, std::nullopt, "Web"), "Web");
    EXPECT_EQ(f.store.folders, (Paths{"Server", "Server/DB", "Server/Web", "Other", "A", "A/B", "A/B/C", "Web"}));
    EXPECT_EQ(f.saved_groups(), f.store.folders);

    const std::tuple<std::optional<std::string>, const char*, CoreError> errors[] = {
        {std::nullopt, "  ", CoreError::EmptyFolderName()},
        {std::nullopt, "a/b", CoreError::SlashInFolderName("a/b")},
        {"Missing", "x", CoreError::FolderNotFound("Missing")},
        {"Missing", " ", CoreError::EmptyFolderName()},
        {"A/B/C", "D", CoreError::FolderTooDeep()},
        {"Server", "DB", CoreError::FolderExists("Server/DB")},
    };
    for (const auto& [parent, name, error] : errors) {
        EXPECT_EQ(folders::add_folder(f.store, parent, name), std::unexpected(error)) << name;
    }
    EXPECT_EQ(f.saved_groups(), f.store.folders);
}

// Catches a rename that misses one of the texts naming the folder, reorders the list, or touches AB.
TEST(RenameFolder, RewritesEveryText) {
    StoreFixture f;
    f.store.folders = {"Server", "Server/Web", "Server/Web/Prod", "Server/WebX", "Other"};
    f.relay("r1", "Server/Web");
    f.relay("r2", "Server/Web/Prod");
    f.relay("r3", "Server/WebX");
    f.config("Server/Web", "www");
    f.config("Server/Web/Prod", "deploy");
    f.config("Server/WebX", "x");
    f.store.settings.collapsed_folders = {"Server/Web/Prod", "Server/WebX"};
    f.store.settings.prefs_collapsed_folders = {"Server/Web"};

    ASSERT_EQ(folders::rename_folder(f.store, "Server/Web", " Apps "), "Server/Apps");
    EXPECT_EQ(f.store.folders, (Paths{"Server", "Server/Apps", "Server/Apps/Prod", "Server/WebX", "Other"}));
    EXPECT_EQ(f.find("r1")->group, "Server/Apps");
    EXPECT_EQ(f.find("r2")->group, "Server/Apps/Prod");
    EXPECT_EQ(f.find("r3")->group, "Server/WebX");
    std::vector<std::string> keys;
    for (const auto& [key, config] : f.store.folder_configs) {
        keys.push_back(key);
        EXPECT_EQ(config.name, key);
    }
    EXPECT_EQ(keys, (Paths{"Server/Apps", "Server/Apps/Prod", "Server/WebX"}));
    EXPECT_EQ(f.store.folder_configs["Server/Apps/Prod"].user, "deploy");
    EXPECT_EQ(f.store.settings.collapsed_folders, (Paths{"Server/Apps/Prod", "Server/WebX"}));
    EXPECT_EQ(f.store.settings.prefs_collapsed_folders, (Paths{"Server/Apps"}));
    EXPECT_EQ(f.saved_groups(), f.store.folders);
    auto settings = nlohmann::ordered_json::parse(slurp(f.paths.settings_file));
    EXPECT_EQ(settings["collapsed_folders"][0], "Server/Apps/Prod");
}

// Catches a same-name rename that saves anyway, and the checks before any change.
TEST(RenameFolder, NoOpAndErrors) {
    StoreFixture f;
    f.store.folders = {"A", "A/B", "A/C"};
    f.save();
    StoreFixture::block(f.paths.connections_file);
    EXPECT_EQ(folders::rename_folder(f.store, "A/B", " B "), "A/B");  // a save would fail here
    EXPECT_EQ(folders::rename_folder(f.store, "A/X", "Y"), std::unexpected(CoreError::FolderNotFound("A/X")));
    EXPECT_EQ(folders::rename_folder(f.store, "A/X", ""), std::unexpected(CoreError::FolderNotFound("A/X")));
    EXPECT_EQ(folders::rename_folder(f.store, "A/B", "a/b"), std::unexpected(CoreError::SlashInFolderName("a/b")));
    EXPECT_EQ(folders::rename_folder(f.store, "A/B", "C"), std::unexpected(CoreError::FolderExists("A/C")));
}

struct MoveCase {
    const char* name;
    Paths before;
    std::string folder;
    FolderMoveTarget target;
    CoreResult<std::string> result;
    Paths after;
};

// Catches wrong insertion points, wrong new paths and each refusal of a folder move.
TEST(MoveFolder, Table) {
    const MoveCase cases[] = {
        {"into a folder with a child", {"A", "A/B", "C", "C/D"}, "A/B", {Kind::Into, "C"}, "C/B", {"A", "C", "C/D", "C/B"}},
        {"into its own parent", {"A", "A/B", "C"}, "A/B", {Kind::Into, "A"}, "A/B", {"A", "A/B", "C"}},
        {"into its own child", {"A", "A/B", "C"}, "A", {Kind::Into, "A/B"}, std::unexpected(CoreError::FolderIntoItself()), {"A", "A/B", "C"}},
        {"into itself", {"A", "C"}, "A", {Kind::Into, "A"}, std::unexpected(CoreError::FolderIntoItself()), {"A", "C"}},
        {"before itself", {"A", "C"}, "A", {Kind::Before, "A"}, "A", {"A", "C"}},
        {"subtree into depth 2", {"A", "A/B", "C", "C/D"}, "A", {Kind::Into, "C/D"}, std::unexpected(CoreError::FolderTooDeep()), {"A", "A/B", "C", "C/D"}},
        {"subtree into top level", {"A", "A/B", "C", "C/D"}, "A", {Kind::Into, "C"}, "C/A", {"C", "C/D", "C/A", "C/A/B"}},
        {"siblings reorder", {"A", "A/X", "B", "B/Y"}, "B", {Kind::Before, "A"}, "B", {"B", "B/Y", "A", "A/X"}},
        {"after a top-level folder", {"A", "A/B", "A/B/Z", "C", "C/D", "E"}, "A/B", {Kind::After, "C"}, "B", {"A", "C", "C/D", "B", "B/Z", "E"}},
        {"after a top-level folder, name taken", {"A", "A/B", "B", "C"}, "A/B", {Kind::After, "C"}, std::unexpected(CoreError::FolderExists("B")), {"A", "A/B", "B", "C"}},
        {"before a nested folder", {"A", "A/B", "A/C", "X"}, "X", {Kind::Before, "A/C"}, "A/X", {"A", "A/B", "A/X", "A/C"}},
        {"missing folder", {"A"}, "Q", {Kind::Into, "A"}, std::unexpected(CoreError::FolderNotFound("Q")), {"A"}},
        {"missing target", {"A"}, "A", {Kind::Into, "Q"}, std::unexpected(CoreError::FolderNotFound("Q")), {"A"}},
        {"prefix look-alike target", {"A", "AB"}, "A", {Kind::Into, "AB"}, "AB/A", {"AB", "AB/A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.store.folders = c.before;
        EXPECT_EQ(folders::move_folder(f.store, c.folder, c.target), c.result);
        EXPECT_EQ(f.store.folders, c.after);
    }
}

// Catches a move that leaves relays, configurations or collapsed entries at the old path.
TEST(MoveFolder, CarriesReferences) {
    StoreFixture f;
    f.store.folders = {"A", "A/B", "A/B/C", "D"};
    f.relay("r1", "A/B");
    f.relay("r2", "A/B/C");
    f.relay("r3", "A");
    f.config("A/B/C", "deep");
    f.store.settings.collapsed_folders = {"A/B"};
    ASSERT_EQ(folders::move_folder(f.store, "A/B", {Kind::Into, "D"}), "D/B");
    EXPECT_EQ(f.find("r1")->group, "D/B");
    EXPECT_EQ(f.find("r2")->group, "D/B/C");
    EXPECT_EQ(f.find("r3")->group, "A");
    EXPECT_EQ(f.store.folder_configs.count("D/B/C"), 1u);
    EXPECT_EQ(f.store.folder_configs["D/B/C"].name, "D/B/C");
    EXPECT_EQ(f.store.settings.collapsed_folders, Paths{"D/B"});
    EXPECT_EQ(f.saved_groups(), (Paths{"A", "D", "D/B", "D/B/C"}));
}

// Catches reordering that moves past the ends, ignores the subtree, or swaps with a non-sibling.
TEST(ReorderFolder, AmongSiblings) {
    const std::tuple<const char*, std::int8_t, Paths> cases[] = {
        {"B", -1, {"B", "B/Y", "A", "A/X", "C"}},
        {"B", 1, {"A", "A/X", "C", "B", "B/Y"}},
        {"A", -100, {"A", "A/X", "B", "B/Y", "C"}},
        {"C", 1, {"A", "A/X", "B", "B/Y", "C"}},
        {"B", 0, {"A", "A/X", "B", "B/Y", "C"}},
        {"A/X", 1, {"A", "A/X", "B", "B/Y", "C"}},
    };
    for (const auto& [folder, direction, expected] : cases) {
        SCOPED_TRACE(std::string(folder) + " " + std::to_string(direction));
        StoreFixture f;
        f.store.folders = {"A", "A/X", "B", "B/Y", "C"};
        EXPECT_TRUE(folders::reorder_folder(f.store, folder, direction));
        EXPECT_EQ(f.store.folders, expected);
    }
    StoreFixture f;
    EXPECT_EQ(folders::reorder_folder(f.store, "Nope", 1), std::unexpected(CoreError::FolderNotFound("Nope")));
}

// Catches a first or last folder that is saved although nothing moved.
TEST(ReorderFolder, AtTheEndsSavesNothing) {
    StoreFixture f;
    f.store.folders = {"A", "B"};
    f.save();
    StoreFixture::block(f.paths.connections_file);
    EXPECT_TRUE(folders::reorder_folder(f.store, "A", -1));
    EXPECT_TRUE(folders::reorder_folder(f.store, "B", 1));
}

// Catches folders of different parents placed beside each other, and a missing sibling.
TEST(PlaceFolderBeside, OnlySiblings) {
    StoreFixture f;
    f.store.folders = {"A", "A/X", "B", "B/Y"};
    EXPECT_TRUE(folders::place_folder_beside(f.store, "A/X", "B", false));
    EXPECT_EQ(f.store.folders, (Paths{"A", "A/X", "B", "B/Y"}));
    EXPECT_TRUE(folders::place_folder_beside(f.store, "A", "B", true));
    EXPECT_EQ(f.store.folders, (Paths{"B", "B/Y", "A", "A/X"}));
    EXPECT_EQ(folders::place_folder_beside(f.store, "A", "Q", true), std::unexpected(CoreError::FolderNotFound("Q")));
}

// Catches a relocation target that picks the deleted folder itself or a sub-folder.
TEST(RelocationTarget, Table) {
    StoreFixture f;
    f.store.folders = {"Server", "Server/Web", "Other"};
    EXPECT_EQ(folders::relocation_target(f.store, "Server/Web"), "Server");
    EXPECT_EQ(folders::relocation_target(f.store, "Server"), "Other");
    EXPECT_EQ(folders::relocation_target(f.store, "Other"), "Server");
    f.store.folders = {"Only", "Only/Sub"};
    EXPECT_EQ(folders::relocation_target(f.store, "Only"), "Server");
}

// Catches a deletion that loses relays, keeps configurations, or reports wrong counts.
TEST(DeleteFolder, MovesRelaysToTheParent) {
    StoreFixture f;
    f.store.folders = {"A", "A/B", "A/B/C", "AB"};
    f.relay("r1", "A/B");
    f.relay("r2", "A/B/C");
    f.relay("r3", "AB");
    f.config("A/B", "x");
    f.config("A/B/C", "y");
    f.config("AB", "z");
    f.store.settings.collapsed_folders = {"A/B/C", "AB"};
    f.store.settings.prefs_collapsed_folders = {"A/B"};
    auto deleted = folders::delete_folder(f.store, "A/B");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->removed, (Paths{"A/B", "A/B/C"}));
    EXPECT_EQ(deleted->target, "A");
    EXPECT_EQ(deleted->moved, 2u);
    EXPECT_EQ(f.find("r1")->group, "A");
    EXPECT_EQ(f.find("r2")->group, "A");
    EXPECT_EQ(f.find("r3")->group, "AB");
    EXPECT_EQ(f.store.folder_configs.size(), 1u);
    EXPECT_EQ(f.store.folder_configs.count("AB"), 1u);
    EXPECT_EQ(f.store.settings.collapsed_folders, Paths{"AB"});
    EXPECT_TRUE(f.store.settings.prefs_collapsed_folders.empty());
    EXPECT_EQ(f.saved_groups(), (Paths{"A", "AB"}));
}

// Catches a deleted top-level folder whose relays land nowhere or in a folder that no longer exists.
TEST(DeleteFolder, TopLevelTargets) {
    {
        StoreFixture f;
        f.store.folders = {"Server", "Other"};
        f.relay("r1", "Server");
        auto deleted = folders::delete_folder(f.store, "Server");
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->target, "Other");
        EXPECT_EQ(f.find("r1")->group, "Other");
        EXPECT_EQ(f.store.folders, Paths{"Other"});
    }
    {
        StoreFixture f;
        f.store.folders = {"Server", "Server/Sub"};
        f.relay("r1", "Server");
        f.relay("r2", "Server/Sub");
        auto deleted = folders::delete_folder(f.store, "Server");
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->target, "Server");
        EXPECT_EQ(deleted->moved, 2u);
        EXPECT_EQ(f.store.folders, Paths{"Server"});
        EXPECT_EQ(f.find("r2")->group, "Server");
    }
    {
        StoreFixture f;
        EXPECT_EQ(folders::delete_folder(f.store, "Nope"), std::unexpected(CoreError::FolderNotFound("Nope")));
    }
}

// Catches a vault entry deleted before the save, or left behind for a configuration the folder list lacks.
TEST(DeleteFolder, VaultEntriesGoAfterTheSave) {
    StoreFixture f;
    f.store.folders = {"A", "A/B"};
    f.config("A/B", "u", "11111111111111111111111111111111");
    // An imported configuration whose folder is not in the list still belongs to A.
    f.config("A/Ghost", "u", "22222222222222222222222222222222");
    f.save();

    EXPECT_EQ(folders::delete_folder(f.store, "A"), std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(f.store.folders, (Paths{"A", "A/B"}));

    auto& vault = f.open_vault();
    ASSERT_TRUE(folders::delete_folder(f.store, "A"));
    ASSERT_EQ(vault.kinds(), (Paths{"delete", "delete"}));
    EXPECT_EQ(vault.calls[0].argument, "11111111111111111111111111111111");
    EXPECT_EQ(vault.calls[1].argument, "22222222222222222222222222222222");
    for (const auto& call : vault.calls) EXPECT_EQ(call.inventory.find("A/B"), std::string::npos);
    EXPECT_TRUE(f.store.folder_configs.empty());
}

// Catches a locked-vault check that misses a configuration kept under a path the folder list lacks.
TEST(DeleteFolder, LockedCheckSeesUnlistedConfigurations) {
    StoreFixture f;
    f.store.folders = {"A", "Other"};
    f.config("A/Ghost", "u", "22222222222222222222222222222222");
    EXPECT_EQ(folders::delete_folder(f.store, "A"), std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(f.store.folder_configs.size(), 1u);
}

// Catches vault entries renamed before the save, or not renamed at all for nested or unlisted configurations.
TEST(RenameFolder, VaultEntriesFollowAfterTheSave) {
    StoreFixture f;
    f.store.folders = {"A", "A/B", "AB"};
    f.config("A", "", "11111111111111111111111111111111");
    f.config("A/B/Ghost", "", "22222222222222222222222222222222");
    f.config("AB", "", "33333333333333333333333333333333");
    f.save();
    EXPECT_EQ(folders::rename_folder(f.store, "A", "N"), std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(f.store.folders, (Paths{"A", "A/B", "AB"}));

    auto& vault = f.open_vault();
    ASSERT_EQ(folders::rename_folder(f.store, "A", "N"), "N");
    ASSERT_EQ(vault.kinds(), (Paths{"rename", "rename"}));
    EXPECT_EQ(vault.calls[0].argument2, "N");
    EXPECT_EQ(vault.calls[1].argument2, "N/B/Ghost");
    for (const auto& call : vault.calls) EXPECT_NE(call.inventory.find("\"N/B\""), std::string::npos);
    EXPECT_EQ(f.store.folder_configs.count("N/B/Ghost"), 1u);

    ASSERT_EQ(folders::move_folder(f.store, "N", {Kind::Into, "AB"}), "AB/N");
    ASSERT_EQ(vault.kinds().size(), 4u);
    EXPECT_EQ(vault.calls[2].argument2, "AB/N");
    EXPECT_EQ(vault.calls[3].argument2, "AB/N/B/Ghost");
    EXPECT_NE(vault.calls[3].inventory.find("\"AB/N/B\""), std::string::npos);
}

// Catches a rename or move onto an orphaned configuration that drops it but leaves its vault entry behind,
// deletes an entry another record still names, or changes anything while the vault is locked.
TEST(FolderOperations, OrphanedConfigurationAtTheTargetIsReleased) {
    using Op = std::function<CoreResult<std::string>(Store&)>;
    const std::pair<const char*, Op> operations[] = {
        {"rename", [](Store& s) { return folders::rename_folder(s, "A", "N"); }},
        {"move", [](Store& s) { return folders::move_folder(s, "C/A", {Kind::Before, "X"}); }},
    };
    const std::string orphan_ref = "22222222222222222222222222222222";
    const std::string nested_ref = "33333333333333333333333333333333";
    for (const auto& [name, op] : operations) {
        const bool rename = std::string_view(name) == "rename";
        const std::string from = rename ? "A" : "C/A";
        const std::string to = rename ? "N" : "A";
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::string(name) + (shared ? ", orphan's entry shared by a relay" : ""));
            StoreFixture f;
            f.store.folders = rename ? Paths{"A", "A/B", "X"} : Paths{"C", "C/A", "C/A/B", "X"};
            // No reference of its own: the orphan's alone must ask for the vault.
            f.config(from + "/B", "mover");
            // Left behind without their folders: one replaced by the moving
            // folder's configuration, one only lying below the target.
            f.config(to + "/B", "", orphan_ref);
            f.config(to, "", nested_ref);
            if (shared) f.relay("r1", "X").password_ref = orphan_ref;
            f.save();

            EXPECT_EQ(op(f.store), std::unexpected(CoreError::VaultLocked()));
            EXPECT_EQ(f.store.folder_configs.at(to + "/B").password_ref, orphan_ref);
            EXPECT_EQ(f.store.folder_configs.count(from + "/B"), 1u);

            auto& vault = f.open_vault();
            ASSERT_EQ(op(f.store), to);
            EXPECT_EQ(f.store.folder_configs.at(to + "/B").user, "mover");
            EXPECT_EQ(f.store.folder_configs.at(to + "/B").password_ref, "");
            EXPECT_EQ(f.store.folder_configs.at(to).password_ref, nested_ref);
            if (shared) {
                EXPECT_TRUE(vault.calls.empty());
            } else {
                ASSERT_EQ(vault.kinds(), Paths{"delete"});
                EXPECT_EQ(vault.calls[0].argument, orphan_ref);
                EXPECT_EQ(vault.calls[0].inventory.find(orphan_ref), std::string::npos);
            }
        }
    }
}

// Catches a folder operation whose failed save leaves memory changed or still touches the vault.
TEST(FolderOperations, RollBackOnFailedSave) {
    using Op = std::function<bool(Store&)>;
    const std::pair<const char*, Op> operations[] = {
        {"add", [](Store& s) { return !folders::add_folder(s, "A", "New"); }},
        {"rename", [](Store& s) { return !folders::rename_folder(s, "A", "N"); }},
        {"move", [](Store& s) { return !folders::move_folder(s, "A/B", {Kind::Into, "C"}); }},
        {"move among siblings", [](Store& s) { return !folders::move_folder(s, "C", {Kind::Before, "A"}); }},
        {"place beside", [](Store& s) { return !folders::place_folder_beside(s, "A", "C", true); }},
        {"reorder", [](Store& s) { return !folders::reorder_folder(s, "C", -1); }},
        {"delete", [](Store& s) { return !folders::delete_folder(s, "A"); }},
    };
    for (const auto& [name, op] : operations) {
        SCOPED_TRACE(name);
        StoreFixture f;
        f.store.folders = {"A", "A/B", "C"};
        f.relay("r1", "A/B");
        f.config("A/B", "u", "11111111111111111111111111111111");
        f.store.settings.collapsed_folders = {"A/B"};
        f.store.settings.prefs_collapsed_folders = {"A"};
        auto& vault = f.open_vault();
        f.save();
        auto before = store::snapshot_inventory(f.store);
        StoreFixture::block(f.paths.connections_file);
        EXPECT_TRUE(op(f.store));
        expect_same_inventory(store::snapshot_inventory(f.store), before);
        EXPECT_TRUE(vault.calls.empty());
    }
}

// Catches a failed settings save that undoes the saved inventory or still renames vault entries.
TEST(FolderOperations, SettingsFailureAfterSavedInventory) {
    StoreFixture f;
    f.store.folders = {"A", "A/B"};
    f.config("A/B", "", "11111111111111111111111111111111");
    auto& vault = f.open_vault();
    f.save();
    StoreFixture::block(f.paths.settings_file);
    auto renamed = folders::rename_folder(f.store, "A", "N");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind, CoreError::Kind::SaveFailed);
    EXPECT_EQ(f.saved_groups(), (Paths{"N", "N/B"}));
    EXPECT_EQ(f.store.folders, (Paths{"N", "N/B"}));
    EXPECT_TRUE(vault.kinds().empty());
}

// Catches a vault failure after the save that rolls back the saved rename or goes on past the first error.
TEST(FolderOperations, VaultFailureAfterSave) {
    StoreFixture f;
    f.store.folders = {"A", "A/B"};
    f.config("A", "", "11111111111111111111111111111111");
    f.config("A/B", "", "22222222222222222222222222222222");
    auto& vault = f.open_vault();
    vault.failing.insert("rename");
    EXPECT_EQ(folders::rename_folder(f.store, "A", "N"), std::unexpected(CoreError::VaultWrite("test")));
    EXPECT_EQ(f.saved_groups(), (Paths{"N", "N/B"}));
    EXPECT_EQ(vault.kinds(), Paths{"rename"});
}

// Catches a collapsed list that grows duplicates or keeps an expanded folder.
TEST(SetFolderCollapsed, OneEntryMostRecentLast) {
    StoreFixture f;
    f.store.settings.collapsed_folders = {"A", "B", "A"};
    store::set_folder_collapsed(f.store, "A", true);
    store::set_folder_collapsed(f.store, "A", true);
    EXPECT_EQ(f.store.settings.collapsed_folders, (Paths{"B", "A"}));
    store::set_folder_collapsed(f.store, "A", false);
    EXPECT_EQ(f.store.settings.collapsed_folders, Paths{"B"});
}

}  // namespace
