#include "core/store/exchange.hpp"
#include "core/model/settings_json.hpp"
#include "core/store/relays.hpp"

#include "support/store_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using Paths = std::vector<std::string>;
using json = nlohmann::ordered_json;

constexpr const char* uuid_a = "0123456789abcdef0123456789abcdef";

void fill(StoreFixture& f) {
    f.store.folders = {"Server", "Web", "Web/Prod"};
    f.relay("r1", "Web", "root").password_ref = uuid_a;
    f.relay("r2", "Web/Prod");
    f.store.users.push_back(SshUser{"root", std::nullopt, uuid_a, "~/.ssh/id"});
    f.config("Web", "deploy", uuid_a);
}

// Catches members out of order, the settings written without being asked, or missing records.
TEST(ExportJson, DocumentShape) {
    StoreFixture f;
    fill(f);
    auto text = store::export_json(f.store, false);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->ends_with("\n"));
    auto doc = json::parse(*text);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Paths{"travena_export_version", "folders", "connections", "ssh_users", "folder_configs"}));
    EXPECT_EQ(doc["travena_export_version"], 2);
    EXPECT_EQ(doc["connections"][0]["password_ref"], uuid_a);
    EXPECT_EQ(doc["connections"][0]["password"], "");

    auto with_settings = json::parse(*store::export_json(f.store, true));
    EXPECT_EQ((--with_settings.end()).key(), "settings");
    EXPECT_EQ(with_settings["settings"], model::settings_serialize(f.store.settings));
}

// Catches an import of its own export that doubles folders, users or configurations, or reuses ids.
TEST(ImportJson, OwnExportTwice) {
    StoreFixture source;
    fill(source);
    const std::string text = *store::export_json(source.store, true);

    StoreFixture f;
    f.store.settings.font_size = 20;
    ASSERT_EQ(store::import_json(f.store, text), 2u);
    EXPECT_EQ(f.store.folders, (Paths{"Server", "Web", "Web/Prod"}));
    EXPECT_EQ(f.store.connections, source.store.connections);
    EXPECT_EQ(f.store.users, source.store.users);
    EXPECT_EQ(f.store.folder_configs, source.store.folder_configs);
    EXPECT_EQ(f.store.settings.font_size, 20u);
    EXPECT_EQ(f.inventory_json()["connections"].size(), 2u);

    ASSERT_EQ(store::import_json(f.store, text), 2u);
    EXPECT_EQ(f.store.folders.size(), 3u);
    EXPECT_EQ(f.store.users.size(), 1u);
    EXPECT_EQ(f.store.folder_configs.size(), 1u);
    ASSERT_EQ(f.store.connections.size(), 4u);
    std::set<std::string> ids;
    for (const auto& c : f.store.connections) ids.insert(c.id);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(f.store.connections[2].name, "Relais r1");
    EXPECT_EQ(f.store.connections[2].id.size(), 8u);
}

// Catches a second clash inside one file that keeps a doubled id.
TEST(ImportJson, ClashingIdsInOneFile) {
    StoreFixture f;
    f.relay("abc", "Server");
    const std::string text = R"({"connections": [{"id": "abc", "host": "a"}, {"id": "abc", "host": "b"},
                                                  {"id": "xyz", "host": "c"}, {"id": "xyz", "host": "d"}]})";
    ASSERT_EQ(store::import_json(f.store, text), 4u);
    std::set<std::string> ids;
    for (const auto& c : f.store.connections) ids.insert(c.id);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(f.store.connections[3].id, "xyz");
}

// Catches the folder member fallback and the parent rule: a text "folders" hides "groups"; no parents are added.
TEST(ImportJson, FolderRules) {
    {
        StoreFixture f;
        ASSERT_EQ(store::import_json(f.store, R"({"folders": "X", "groups": ["G"]})"), 0u);
        EXPECT_EQ(f.store.folders, Paths{"Server"});
    }
    {
        StoreFixture f;
        const std::string text = R"({"groups": ["G", "", 5, "G", "Server"],
                                     "connections": [{"host": "h", "group": "A/B"}]})";
        ASSERT_EQ(store::import_json(f.store, text), 1u);
        EXPECT_EQ(f.store.folders, (Paths{"Server", "G", "A/B"}));
    }
}

// Catches users and configurations that overwrite existing ones, or the object form of folder_configs ignored.
TEST(ImportJson, UsersAndConfigsOnlyAdded) {
    StoreFixture f;
    f.store.users.push_back(SshUser{"root", std::nullopt, {}, "mine"});
    f.config("Web", "mine");
    const std::string text = R"({
        "users": ["root", {"username": ""}, 7, {"username": "bob"}, "bob"],
        "folder_configs": {"Web": {"user": "theirs"}, "Db": {"name": "ignored", "user": "db"}, "Empty": "Z"}
    })";
    ASSERT_EQ(store::import_json(f.store, text), 0u);
    ASSERT_EQ(f.store.users.size(), 2u);
    EXPECT_EQ(f.store.users[0].default_key_path, "mine");
    EXPECT_EQ(f.store.users[1].username, "bob");
    EXPECT_EQ(f.store.folder_configs["Web"].user, "mine");
    EXPECT_EQ(f.store.folder_configs["Db"].name, "Db");
    EXPECT_EQ(f.store.folder_configs["Db"].user, "db");
    EXPECT_EQ(f.store.folder_configs.count("Z"), 1u);
}

// Catches an imported reference that is not an entry UUID, which the vault would resolve by title.
TEST(ImportJson, OnlyEntryUuidReferencesSurvive) {
    StoreFixture f;
    const std::string text = std::string(R"({
        "connections": [{"host": "a", "password_ref": "User: root"}, {"host": "b", "password_ref": ")") + uuid_a + R"("},
                        {"host": "c", "password_ref": "0123456789ABCDEF0123456789ABCDEF"}],
        "ssh_users": [{"username": "u", "password_ref": "Relais x"}],
        "folder_configs": [{"name": "F", "password_ref": "r1"}]
    })";
    ASSERT_EQ(store::import_json(f.store, text), 3u);
    EXPECT_EQ(f.store.connections[0].password_ref, "");
    EXPECT_EQ(f.store.connections[1].password_ref, uuid_a);
    EXPECT_EQ(f.store.connections[2].password_ref, "");
    EXPECT_EQ(f.store.users[0].password_ref, "");
    EXPECT_EQ(f.store.folder_configs["F"].password_ref, "");
}

// Catches parse errors that quote the file (a password may stand there) or change the store.
TEST(ImportJson, RejectedTextsChangeNothing) {
    StoreFixture f;
    f.save();
    const std::string before = f.inventory_file();
    const std::pair<std::string, std::string> cases[] = {
        {"{\"connections\": [{\"password\": \"hunter2\" x}]}", "Ungültiges JSON: Zeile 1, Spalte 41"},
        {"{\n  \"a\": \"pässwört\"\n  x", "Ungültiges JSON: Zeile 3, Spalte 3"},
        {"{\"password\": \"geheim\xff\"}", "Ungültiges JSON: Zeile 1, Spalte 21"},
        {"{\"n\": 1e999}", "Ungültiges JSON: Zeile 1, Spalte 11"},
        {"", "Ungültiges JSON: Zeile 1, Spalte 1"},
        {"[1, 2]", "JSON ist kein Objekt"},
        {"\"text\"", "JSON ist kein Objekt"},
    };
    for (const auto& [text, message] : cases) {
        auto result = store::import_json(f.store, text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(core_error_display(result.error()), "Speichern fehlgeschlagen: " + message) << text;
    }
    EXPECT_EQ(f.store.folders, Paths{"Server"});
    EXPECT_EQ(f.inventory_file(), before);
}

// Catches an import of a deeply nested document that crashes (the parser recursing per level) instead of
// being refused with its location before anything is merged, and a limit that refuses allowed nesting.
TEST(ImportJson, NestingDepthIsCapped) {
    StoreFixture f;
    f.save();
    const std::string before = f.inventory_file();
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(200000, '}');
    auto result = store::import_json(f.store, deep);
    ASSERT_FALSE(result);
    EXPECT_EQ(core_error_display(result.error()),
              "Speichern fehlgeschlagen: Ungültiges JSON: Zeile 1, Spalte 321: tiefer als 64 Ebenen verschachtelt");
    EXPECT_EQ(f.store.folders, Paths{"Server"});
    EXPECT_EQ(f.inventory_file(), before);

    // 64 levels: the document, the list, the relay and 61 below it.
    std::string kept = R"({"connections": [{"host": "h", "extra": )" + std::string(61, '[') + std::string(61, ']') + "}]}";
    EXPECT_EQ(store::import_json(f.store, kept), 1u);
}

// Catches a failed import whose merge stays in memory and is written by the next unrelated save.
TEST(ImportJson, FailedSaveRollsBack) {
    StoreFixture f;
    fill(f);
    f.save();
    auto before = store::snapshot_inventory(f.store);
    StoreFixture::block(f.paths.connections_file);
    auto result = store::import_json(f.store, R"({"folders": ["Neu"], "connections": [{"host": "h", "group": "Neu"}],
                                                 "users": ["neu"], "folder_configs": ["Neu"]})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CoreError::Kind::SaveFailed);
    expect_same_inventory(store::snapshot_inventory(f.store), before);
}

// Catches a port warning that escapes the import, or an invalid port kept.
TEST(ImportJson, InvalidPortCorrectedSilently) {
    StoreFixture f;
    ASSERT_EQ(store::import_json(f.store, R"({"connections": [{"host": "h", "port": 70000}, "x"]})"), 1u);
    EXPECT_EQ(f.store.connections[0].port, 22);
}

}  // namespace

namespace {

// Catches the deletion of one imported copy taking the vault entry its twin still uses.
TEST(ImportJson, SharedReferenceOutlivesOneCopy) {
    StoreFixture f;
    auto& vault_double = f.open_vault();
    const std::string reference = vault_double.add("geteilt");
    f.relay("r1", "Server").password_ref = reference;
    ASSERT_TRUE(store::save_store(f.store));
    const std::string text = *store::export_json(f.store, false);
    ASSERT_EQ(store::import_json(f.store, text), 1u);
    ASSERT_EQ(f.store.connections.size(), 2u);
    EXPECT_EQ(f.store.connections[1].password_ref, reference);

    ASSERT_TRUE(store::delete_connection(f.store, "r1"));
    EXPECT_EQ(vault_double.count("delete"), 0u);
    ASSERT_TRUE(store::delete_connection(f.store, f.store.connections[0].id));
    EXPECT_EQ(vault_double.count("delete"), 1u);
}

}  // namespace
