#pragma once
// A store opened in a private directory, with helpers to fill it, to make its
// saves fail and to read back what was written.

#include "core/store/records_json.hpp"
#include "support/recording_vault.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct StoreFixture {
    TempDir tmp;
    ConfigPaths paths = config_paths_in(tmp / "travena");
    Store store = ::store::open_store(paths).store;

    Connection& relay(const std::string& id, const std::string& group, const std::string& user = {}) {
        Connection c;
        c.id = id;
        c.name = "Relais " + id;
        c.group = group;
        c.host = id + ".example.org";
        c.user = user;
        ensure_folder_path(store.folders, group);
        store.connections.push_back(std::move(c));
        return store.connections.back();
    }

    FolderConfig& config(const std::string& path, const std::string& user = {}, const std::string& reference = {}) {
        store.folder_configs[path] = FolderConfig{path, user, std::nullopt, reference};
        return store.folder_configs[path];
    }

    // Installs an open vault that records its calls against connections.json.
    RecordingVault& open_vault() {
        auto backend = std::make_unique<RecordingVault>(paths.connections_file);
        RecordingVault& ref = *backend;
        store.vault.open = std::move(backend);
        return ref;
    }

    // Writes the filled store, so a later test step starts from a saved state.
    void save() { ASSERT_TRUE(::store::save_store(store)); }

    static void block(const std::filesystem::path& file) { block_writes(file); }
    static void unblock(const std::filesystem::path& file) { unblock_writes(file); }

    std::string inventory_file() const { return slurp(paths.connections_file); }
    nlohmann::ordered_json inventory_json() const { return nlohmann::ordered_json::parse(inventory_file()); }

    std::vector<std::string> saved_groups() const {
        std::vector<std::string> out;
        auto doc = inventory_json();
        for (const auto& g : doc["groups"]) out.push_back(g.get<std::string>());
        return out;
    }

    const Connection* find(const std::string& id) const {
        for (const auto& c : store.connections)
            if (c.id == id) return &c;
        return nullptr;
    }
};

inline SecretString secret(std::string_view text) { return SecretString(text); }

// Whether two snapshots hold the same inventory.
inline void expect_same_inventory(const InventorySnapshot& a, const InventorySnapshot& b) {
    EXPECT_EQ(a.folders, b.folders);
    EXPECT_EQ(a.users, b.users);
    EXPECT_EQ(a.folder_configs, b.folder_configs);
    EXPECT_EQ(a.connections, b.connections);
    EXPECT_EQ(a.collapsed_folders, b.collapsed_folders);
    EXPECT_EQ(a.prefs_collapsed_folders, b.prefs_collapsed_folders);
}
