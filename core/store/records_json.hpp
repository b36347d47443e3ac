#pragma once
// The JSON forms of the store: reading a configuration file into a document,
// the connections.json document, and the record forms it shares with the
// inventory export. Kept apart from store.hpp so that the interface, which
// includes that one, does not pull in the JSON library.

#include "core/error.hpp"
#include "core/store/store.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ReadResult {
    ReadOutcome outcome;
    nlohmann::ordered_json object;  // set when Parsed
};

namespace store {

ReadResult read_json_object(const std::filesystem::path& path, std::vector<LoadWarning>& warnings);

// The connections.json document of the store.
nlohmann::ordered_json inventory_document(const Store& store);

// Record forms shared by connections.json and the inventory export.
nlohmann::ordered_json write_connection(const Connection& connection);
nlohmann::ordered_json write_ssh_user(const SshUser& user);
nlohmann::ordered_json write_folder_config(const FolderConfig& config);
std::optional<Connection> read_connection(const nlohmann::ordered_json& value, std::vector<LoadWarning>& warnings);
std::optional<SshUser> read_ssh_user(const nlohmann::ordered_json& value);
std::optional<FolderConfig> read_folder_config(const nlohmann::ordered_json& value,
                                               const std::optional<std::string>& key);

// Pretty-printed the way every configuration file is written; fails only on
// text that is not valid UTF-8.
CoreResult<std::string> to_pretty_json(const nlohmann::ordered_json& value);

// Overwrites every string value of a document with zeros. A parsed or built
// document holds the records' legacy passwords and the start password as plain
// strings, which would otherwise stay behind in freed memory.
void wipe_json_strings(nlohmann::ordered_json& value) noexcept;

}  // namespace store
