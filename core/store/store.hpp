#pragma once
// The in-memory configuration of one running instance, with loading,
// recovery of damaged files and atomic saving of settings.json and
// connections.json.

#include "core/error.hpp"
#include "core/model/records.hpp"
#include "core/model/settings.hpp"
#include "core/store/load_warning.hpp"
#include "core/vault/vault.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ConfigPaths {
    std::filesystem::path config_dir;
    std::filesystem::path connections_file;
    std::filesystem::path settings_file;
    std::filesystem::path themes_dir;
    std::filesystem::path vault_file;
};

// Paths below $XDG_CONFIG_HOME/travena, else $HOME/.config/travena.
ConfigPaths config_paths();
// The same layout below a given configuration directory.
ConfigPaths config_paths_in(const std::filesystem::path& config_dir);

using FolderConfigMap = std::map<std::string, FolderConfig>;

struct Store {
    Vault vault;
    std::vector<std::string> folders{"Server"};
    std::vector<SshUser> users;
    std::vector<Connection> connections;
    FolderConfigMap folder_configs;
    Settings settings;
    ConfigPaths paths;
    std::vector<std::filesystem::path> protected_paths;
};

struct OpenedStore {
    Store store;
    std::vector<LoadWarning> warnings;
};

struct InventorySnapshot {
    std::vector<std::string> folders;
    std::vector<SshUser> users;
    FolderConfigMap folder_configs;
    std::vector<Connection> connections;
    std::vector<std::string> collapsed_folders;
    std::vector<std::string> prefs_collapsed_folders;
};

enum class ReadOutcome { Parsed, Missing, BackupCreated, BackupFailed };

// Inserts the path and its ancestors in tree order (after the parent and its
// descendants).
void ensure_folder_path(std::vector<std::string>& folders, const std::string& path);

namespace store {

std::filesystem::path effective_vault_path(const ConfigPaths& paths, const Settings& settings);

OpenedStore open_store(const ConfigPaths& paths);
// Loads settings and inventory; the vault of the result is a locked
// placeholder that open_store replaces.
OpenedStore load_store(const ConfigPaths& paths);

ReadOutcome backup_damaged_config(const std::filesystem::path& path, std::vector<LoadWarning>& warnings);

CoreResult<> save_settings(Store& store);
CoreResult<> save_store(Store& store);
CoreResult<> check_overwrite_allowed(const std::vector<std::filesystem::path>& protected_paths,
                                     const std::filesystem::path& path);

InventorySnapshot snapshot_inventory(const Store& store);
void restore_inventory(Store& store, InventorySnapshot&& snapshot);
CoreResult<> save_inventory_or_rollback(Store& store, InventorySnapshot&& snapshot);
CoreResult<> save_settings_and_store(Store& store, InventorySnapshot&& snapshot);

// Deletes the vault entry of a reference the saved inventory has given up.
// Runs only after that save: before it, a failed save would leave a record
// pointing at a deleted entry. An entry another relay, user or folder still
// names (an imported copy shares its original's reference) is kept.
CoreResult<> release_vault_entry(Store& store, const std::string& reference);

}  // namespace store
