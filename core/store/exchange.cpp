#include "core/store/exchange.hpp"

#include "core/model/settings_json.hpp"
#include "core/store/records_json.hpp"
#include "core/store/transaction.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <unordered_set>

using json = nlohmann::ordered_json;

namespace {

// Legacy plaintext passwords of the records pass through the parsed tree;
// its strings are overwritten before the tree is released.
struct WipeOnExit {
    json& value;
    ~WipeOnExit() { store::wipe_json_strings(value); }
};

// A SAX consumer that builds nothing and remembers where parsing stopped.
class ErrorPosition : public nlohmann::json_sax<json> {
public:
    std::size_t position = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override {
        position = at;
        return false;
    }
};

// "Zeile 3, Spalte 7" for a byte offset.
std::string location_of(std::string_view text, std::size_t offset) {
    std::size_t end = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    std::size_t column = 1;
    for (std::size_t i = line_start; i < end; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return "Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
}

// The location where the parser stopped. The parser's own message is not
// shown: it quotes the text around the fault, which may be a password of the
// file.
std::string error_location(std::string_view text) {
    ErrorPosition handler;
    json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json, true, false);
    return location_of(text, handler.position > 0 ? handler.position - 1 : 0);
}

// The vault also finds entries by title and by relay id, so an imported
// reference such as "User: root" would hand that user's stored password to
// the imported record. Only an entry UUID as the vault writes it is kept.
void keep_only_entry_uuid(std::string& reference) {
    const bool uuid = reference.size() == 32 && std::all_of(reference.begin(), reference.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
    if (!uuid) reference.clear();
}

const json* member(const json& doc, const char* preferred, const char* fallback = nullptr) {
    if (auto it = doc.find(preferred); it != doc.end()) return &*it;
    if (!fallback) return nullptr;
    if (auto it = doc.find(fallback); it != doc.end()) return &*it;
    return nullptr;
}

void merge_folders(Store& store, const json& doc) {
    const json* list = member(doc, "folders", "groups");
    if (!list || !list->is_array()) return;
    for (const auto& element : *list) {
        if (!element.is_string()) continue;
        const auto& path = element.get_ref<const std::string&>();
        if (path.empty() || std::find(store.folders.begin(), store.folders.end(), path) != store.folders.end())
            continue;
        store.folders.push_back(path);
    }
}

void merge_users(Store& store, const json& doc) {
    const json* list = member(doc, "ssh_users", "users");
    if (!list || !list->is_array()) return;
    for (const auto& element : *list) {
        auto user = store::read_ssh_user(element);
        if (!user || user->username.empty()) continue;
        if (std::any_of(store.users.begin(), store.users.end(),
                        [&](const SshUser& u) { return u.username == user->username; }))
            continue;
        keep_only_entry_uuid(user->password_ref);
        store.users.push_back(std::move(*user));
    }
}

void merge_folder_config(Store& store, std::optional<FolderConfig> config) {
    if (!config || config->name.empty() || store.folder_configs.contains(config->name)) return;
    keep_only_entry_uuid(config->password_ref);
    std::string key = config->name;
    store.folder_configs.emplace(std::move(key), std::move(*config));
}

void merge_folder_configs(Store& store, const json& doc) {
    const json* configs = member(doc, "folder_configs");
    if (!configs) return;
    if (configs->is_array()) {
        for (const auto& element : *configs) merge_folder_config(store, store::read_folder_config(element, std::nullopt));
    } else if (configs->is_object()) {
        for (auto it = configs->begin(); it != configs->end(); ++it)
            merge_folder_config(store, store::read_folder_config(it.value(), it.key()));
    }
}

std::size_t merge_connections(Store& store, const json& doc) {
    const json* list = member(doc, "connections");
    if (!list || !list->is_array()) return 0;
    std::unordered_set<std::string> ids;
    for (const auto& c : store.connections) ids.insert(c.id);
    std::unordered_set<std::string> folders(store.folders.begin(), store.folders.end());
    std::vector<LoadWarning> discarded;
    std::size_t added = 0;
    for (const auto& element : *list) {
        auto relay = store::read_connection(element, discarded);
        if (!relay) continue;
        // Drawn until unused: a second clash would give two relays one id,
        // and every lookup by id would reach only the first.
        while (ids.contains(relay->id)) relay->id = new_connection_id();
        ids.insert(relay->id);
        keep_only_entry_uuid(relay->password_ref);
        if (folders.insert(relay->group).second) store.folders.push_back(relay->group);
        store.connections.push_back(std::move(*relay));
        ++added;
    }
    return added;
}

}  // namespace

namespace store {

CoreResult<std::string> export_json(const Store& store, bool include_settings) {
    json doc = json::object();
    WipeOnExit wipe{doc};
    doc["travena_export_version"] = 2;
    doc["folders"] = json::array();
    for (const auto& f : store.folders) doc["folders"].push_back(f);
    doc["connections"] = json::array();
    for (const auto& c : store.connections) doc["connections"].push_back(write_connection(c));
    doc["ssh_users"] = json::array();
    for (const auto& u : store.users) doc["ssh_users"].push_back(write_ssh_user(u));
    doc["folder_configs"] = json::array();
    for (const auto& [path, config] : store.folder_configs) doc["folder_configs"].push_back(write_folder_config(config));
    if (include_settings) doc["settings"] = model::settings_serialize(store.settings);
    return to_pretty_json(doc);
}

CoreResult<std::size_t> import_json(Store& store, std::string_view text) {
    if (auto deep = json_too_deep_at(text))
        return std::unexpected(CoreError::SaveFailed("Ungültiges JSON: " + location_of(text, *deep) +
                                                     ": tiefer als " + std::to_string(kMaxJsonDepth) +
                                                     " Ebenen verschachtelt"));
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    WipeOnExit wipe{doc};
    if (doc.is_discarded()) return std::unexpected(CoreError::SaveFailed("Ungültiges JSON: " + error_location(text)));
    if (!doc.is_object()) return std::unexpected(CoreError::SaveFailed("JSON ist kein Objekt"));

    // A failed save must not leave the merge in memory: the next unrelated
    // save would write what the user was told had failed.
    std::size_t added = 0;
    auto merge = [&] {
        merge_folders(store, doc);
        merge_users(store, doc);
        merge_folder_configs(store, doc);
        added = merge_connections(store, doc);
    };
    if (auto saved = change_inventory(store, merge); !saved) return std::unexpected(saved.error());
    return added;
}

}  // namespace store
