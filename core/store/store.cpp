/*
 * Holds the in-memory configuration and moves it to and from settings.json and connections.json.
 * open_store removes stale temporaries and calls load_store, which reads settings first and the
 * inventory second through read_json_object. A missing file is written with defaults. A damaged
 * one is backed up or, when no backup exists, added to protected_paths, and every later
 * write_document then refuses to overwrite it. Saves serialize to JSON, write atomically and wipe
 * every string copy they made. A snapshot taken before an edit lets save_inventory_or_rollback
 * restore memory when connections.json cannot be written.
 */
#include "core/store/store.hpp"

#include "core/store/records_json.hpp"
#include "core/store/transaction.hpp"
#include "core/model/settings_json.hpp"
#include "core/messages.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The same text serves as the load warning and as the save error for a protected file.
std::string protection_text(const fs::path& path) {
    return "Konfiguration beschädigt, Sicherung fehlgeschlagen – " + path.string() +
           " bleibt unverändert und wird nicht überschrieben";
}

// Path components without empty and "." parts, so "a//b/./c" equals "a/b/c".
std::vector<std::string> components(const fs::path& p) {
    // Iterating a path with a trailing slash yields an empty element, which is skipped here. ".."
    // is kept as written, so the comparison stays per component and purely textual.
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

bool is_valid_utf8(const std::string& text) {
    // With an explicit length, GLib also rejects text that contains NUL bytes, so such a file
    // counts as damaged.
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Looks for an existing "<name>.bak-…" file with exactly these bytes, so a file that stays damaged
// across starts is not copied again on each start. It returns nullopt when the path has no parent
// or filename, or the directory cannot be opened.
std::optional<fs::path> find_identical_backup(const fs::path& path, const std::string& bytes) {
    fs::path dir = path.parent_path();
    std::string name = path.filename().string();
    if (dir.empty() || name.empty()) return std::nullopt;
    const std::string prefix = name + ".bak-";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<fs::path> match;
    // readdir order is unspecified, so with several identical backups any one of them may be
    // returned.
    while (dirent* entry = ::readdir(d)) {
        std::string_view entry_name = entry->d_name;
        if (!entry_name.starts_with(prefix)) continue;
        fs::path candidate = dir / entry->d_name;
        auto content = read_file(candidate);
        if (content && *content == bytes) {
            match = candidate;
            break;
        }
    }
    ::closedir(d);
    return match;
}

// Users derived from the relays of an older file that had no user list. They
// carry no password: a relay's password must not be offered to other hosts.
std::vector<SshUser> derive_users(const std::vector<Connection>& connections, const Settings& settings) {
    // Trimmed names, each kept once in first-seen order: relay users first, then the default user
    // from settings.
    std::vector<SshUser> users;
    auto add = [&](std::string_view raw) {
        std::string name(trim_unicode(raw));
        if (name.empty()) return;
        if (std::any_of(users.begin(), users.end(), [&](const SshUser& u) { return u.username == name; })) return;
        // The user gets no password of its own.
        users.push_back(SshUser{name, std::nullopt, {}, {}});
    };
    for (const auto& c : connections) add(c.user);
    add(settings.default_user);
    return users;
}

// Draws ids until one is not among those already read from the file.
std::string fresh_unused_id(const std::set<std::string>& taken) {
    while (true) {
        std::string id = new_connection_id();
        if (!taken.contains(id)) return id;
    }
}

void load_inventory(Store& store, const json& doc, std::vector<LoadWarning>& warnings) {
    // Only a "groups" array replaces the default {"Server"} list. Non-string, empty and repeated
    // entries are skipped, and an empty array leaves the list empty until the relays' folders are
    // added below.
    if (auto it = doc.find("groups"); it != doc.end() && it->is_array()) {
        store.folders.clear();
        for (const auto& element : *it) {
            if (!element.is_string()) continue;
            const auto& name = element.get_ref<const std::string&>();
            if (name.empty()) continue;
            if (std::find(store.folders.begin(), store.folders.end(), name) == store.folders.end())
                store.folders.push_back(name);
        }
    }

    auto users = doc.find("users");
    if (users != doc.end() && users->is_array()) {
        // Entries that read_ssh_user rejects are dropped without a warning.
        for (const auto& element : *users)
            if (auto user = store::read_ssh_user(element)) store.users.push_back(std::move(*user));
    }

    // Accepts an array of configs that carry their own name, or an object keyed by folder path.
    // With repeated names the later config wins through insert_or_assign.
    if (auto it = doc.find("folder_configs"); it != doc.end()) {
        if (it->is_array()) {
            for (const auto& element : *it) {
                auto config = store::read_folder_config(element, std::nullopt);
                if (!config || config->name.empty()) continue;
                std::string key = config->name;
                store.folder_configs.insert_or_assign(std::move(key), std::move(*config));
            }
        } else if (it->is_object()) {
            for (auto member = it->begin(); member != it->end(); ++member) {
                if (!member.value().is_object()) continue;
                auto config = store::read_folder_config(member.value(), member.key());
                if (config) store.folder_configs.insert_or_assign(member.key(), std::move(*config));
            }
        }
    }

    // Relays that read_connection rejects are skipped; read_connection reports its own warnings.
    if (auto it = doc.find("connections"); it != doc.end() && it->is_array()) {
        std::set<std::string> ids;
        for (const auto& element : *it) {
            auto connection = store::read_connection(element, warnings);
            if (!connection) continue;
            if (ids.contains(connection->id)) {
                // Dropping the second relay would lose it at the next save;
                // keep it under a new id and tell the user.
                std::string old_id = connection->id;
                // The new id is recorded in `ids` as well, so a later relay carrying that same id
                // is renamed in turn.
                connection->id = fresh_unused_id(ids);
                warnings.push_back(LoadWarning::message("Relais „" + bidi_isolate(connection->name) +
                                                        "“ hatte die doppelte ID " + bidi_isolate(old_id) +
                                                        " und erhält die neue ID " + connection->id));
            }
            ids.insert(connection->id);
            store.connections.push_back(std::move(*connection));
        }
    }

    // Every relay's folder, with its ancestors, is put in the list, so no relay stays outside a
    // folder.
    for (const auto& c : store.connections) ensure_folder_path(store.folders, c.group);

    // Users are derived only when the "users" key is absent. A present but empty or invalid list
    // stays empty. settings.default_user is already loaded, because load_store reads settings
    // first.
    if (users == doc.end()) store.users = derive_users(store.connections, store.settings);
}

}  // namespace

ConfigPaths config_paths_in(const fs::path& dir) {
    return {dir, dir / "connections.json", dir / "settings.json", dir / "themes", dir / "vault.kdbx"};
}

ConfigPaths config_paths() {
    // An empty XDG_CONFIG_HOME counts as unset. Without HOME, ".config" is taken relative to the
    // working directory.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (xdg && *xdg) base = xdg;
    else if (home) base = fs::path(home) / ".config";
    else base = ".config";
    return config_paths_in(base / "travena");
}

std::string load_warning_display(const LoadWarning& w) {
    switch (w.kind) {
    case LoadWarning::Kind::BackupCreated: {
        std::string backup = w.backup.string();
        auto at = backup.rfind(".bak-");
        // Shows only the part after the last ".bak-" (5 characters). "x.json.bak-7" gives "7", and
        // a name without that marker is shown whole.
        std::string suffix = at == std::string::npos ? backup : backup.substr(at + 5);
        return msg_config_backup_created(w.path.string(), suffix);
    }
    case LoadWarning::Kind::Message: return w.text;
    case LoadWarning::Kind::ThemeSkipped: return "Theme " + w.path.string() + " übersprungen: " + w.text;
    }
    return {};
}

void ensure_folder_path(std::vector<std::string>& folders, const std::string& path) {
    // An empty or already listed path changes nothing.
    if (path.empty() || std::find(folders.begin(), folders.end(), path) != folders.end()) return;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        folders.push_back(path);
        return;
    }
    // The parent is ensured first and recursively. For example, "a/b/c" makes sure of "a" and then
    // "a/b".
    std::string parent = path.substr(0, slash);
    ensure_folder_path(folders, parent);
    const std::string parent_prefix = parent + "/";
    // Scans from the back for the parent or one of its descendants. With [Server, a, a/x, b] and
    // path "a/y" it stops at "a/x" and inserts there, giving [Server, a, a/x, a/y, b].
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (*it == parent || it->starts_with(parent_prefix)) {
            // base() is one past the matched element, so the insert lands after it.
            folders.insert(it.base(), path);
            return;
        }
    }
    folders.push_back(path);
}

namespace store {

fs::path effective_vault_path(const ConfigPaths& paths, const Settings& settings) {
    // A non-empty vault path in the settings overrides the default vault.kdbx in the config
    // directory.
    return settings.vault_path.empty() ? paths.vault_file : fs::path(settings.vault_path);
}

ReadOutcome backup_damaged_config(const fs::path& path, std::vector<LoadWarning>& warnings) {
    std::optional<fs::path> backup;
    // An unreadable file skips the search for an identical backup but still gets a backup attempt.
    if (auto bytes = read_file(path)) backup = find_identical_backup(path, *bytes);
    if (!backup) {
        if (auto made = backup_damaged_file(path)) backup = *made;
    }
    // After a successful backup the path is not protected, so the next save may replace the
    // damaged file.
    if (backup) {
        warnings.push_back(LoadWarning::backup_created(path, *backup));
        return ReadOutcome::BackupCreated;
    }
    warnings.push_back(LoadWarning::message(protection_text(path)));
    return ReadOutcome::BackupFailed;
}

ReadResult read_json_object(const fs::path& path, std::vector<LoadWarning>& warnings) {
    auto text = read_file(path);
    // Only ENOENT counts as missing. Any other read error goes down the damaged-file path and is
    // backed up or protected.
    if (!text && text.error().code == ENOENT) return {ReadOutcome::Missing, {}};
    // Nesting beyond the limit counts as damage: the parser would exhaust the
    // stack on it and end the program at every start.
    if (text && is_valid_utf8(*text) && !json_too_deep_at(*text)) {
        // With exceptions disabled, a parse error yields a discarded value. That value, like any
        // JSON that is not an object, leads to the backup path.
        json value = json::parse(*text, nullptr, false);
        // The text can hold passwords, so it is wiped as soon as it has been parsed.
        wipe_string(*text);
        if (value.is_object()) return {ReadOutcome::Parsed, std::move(value)};
    }
    // Wipes text that skipped the parse (invalid UTF-8 or too deep), or that parsed to a
    // non-object.
    if (text) wipe_string(*text);
    return {backup_damaged_config(path, warnings), {}};
}

OpenedStore load_store(const ConfigPaths& paths) {
    OpenedStore result;
    Store& store = result.store;
    store.paths = paths;
    auto& warnings = result.warnings;

    // Settings are read before the inventory because derive_users uses settings.default_user.
    auto settings = read_json_object(paths.settings_file, warnings);
    switch (settings.outcome) {
    case ReadOutcome::Parsed: store.settings = model::settings_from_json(settings.object); break;
    // A missing settings file is written with defaults. A failed write is ignored so that starting
    // can go on.
    case ReadOutcome::Missing: (void)save_settings(store); break;
    case ReadOutcome::BackupCreated: break;
    // A protected file makes every later save_settings fail with the protection text.
    case ReadOutcome::BackupFailed: store.protected_paths.push_back(paths.settings_file); break;
    }

    auto inventory = read_json_object(paths.connections_file, warnings);
    switch (inventory.outcome) {
    // A missing inventory is saved with the default folder list and nothing else.
    case ReadOutcome::Missing: (void)save_store(store); break;
    case ReadOutcome::BackupCreated: break;
    case ReadOutcome::BackupFailed: store.protected_paths.push_back(paths.connections_file); break;
    case ReadOutcome::Parsed: load_inventory(store, inventory.object, warnings); break;
    }
    // The records and settings hold their own wiping copies now.
    wipe_json_strings(settings.object);
    wipe_json_strings(inventory.object);
    return result;
}

OpenedStore open_store(const ConfigPaths& paths) {
    // A save killed before its rename leaves a whole copy of the file behind,
    // plaintext passwords of older versions included; nothing else would
    // ever remove it.
    const fs::path settings_dir = paths.settings_file.parent_path();
    const fs::path inventory_dir = paths.connections_file.parent_path();
    remove_stale_temporaries(settings_dir, kTempFilePrefix, kStaleTempAge);
    if (inventory_dir != settings_dir) remove_stale_temporaries(inventory_dir, kTempFilePrefix, kStaleTempAge);
    OpenedStore result = load_store(paths);
    // Modes are set after loading so that files just created for missing configs are covered.
    ensure_file_mode(paths.config_dir, 0700);
    ensure_file_mode(paths.connections_file, 0600);
    ensure_file_mode(paths.settings_file, 0600);
    // The vault path comes from the settings just loaded and replaces load_store's placeholder
    // vault.
    fs::path vault_path = effective_vault_path(paths, result.store.settings);
    ensure_file_mode(vault_path, 0600);
    result.store.vault = Vault(vault_path);
    return result;
}

CoreResult<> check_overwrite_allowed(const std::vector<fs::path>& protected_paths, const fs::path& path) {
    // Compares by components, so "dir//file" and "dir/./file" match a protected "dir/file".
    auto wanted = components(path);
    for (const auto& p : protected_paths)
        if (components(p) == wanted) return std::unexpected(CoreError::SaveFailed(protection_text(path)));
    return {};
}

namespace {
CoreResult<> write_document(const std::vector<fs::path>& protected_paths, const fs::path& file, json doc) {
    // The document is taken by value and wiped on every return, including the refusal and the
    // failed serialization.
    struct WipeOnExit {
        json& doc;
        ~WipeOnExit() { wipe_json_strings(doc); }
    } wipe{doc};
    // A protected file is refused before any text is produced.
    if (auto allowed = check_overwrite_allowed(protected_paths, file); !allowed) return allowed;
    auto text = to_pretty_json(doc);
    if (!text) return std::unexpected(text.error());
    auto written = atomic_write(file, *text);
    // The serialized text is wiped whether or not the write succeeded.
    wipe_string(*text);
    if (!written) return std::unexpected(CoreError::SaveFailed(written.error().description));
    return {};
}
}  // namespace

CoreResult<> save_settings(Store& store) {
    return write_document(store.protected_paths, store.paths.settings_file, model::settings_serialize(store.settings));
}

json inventory_document(const Store& store) {
    // Always written as version 2. The folder list goes out under "groups", and folder configs go
    // out as an array, a form load_inventory reads back.
    json doc = json::object();
    doc["version"] = 2;
    doc["groups"] = json::array();
    for (const auto& f : store.folders) doc["groups"].push_back(f);
    doc["users"] = json::array();
    for (const auto& u : store.users) doc["users"].push_back(write_ssh_user(u));
    doc["folder_configs"] = json::array();
    // Map order, sorted by path. Each entry is written by write_folder_config; the array form on
    // load takes the name from the entry itself.
    for (const auto& [path, config] : store.folder_configs) doc["folder_configs"].push_back(write_folder_config(config));
    doc["connections"] = json::array();
    for (const auto& c : store.connections) doc["connections"].push_back(write_connection(c));
    return doc;
}

CoreResult<> release_vault_entry(Store& store, const std::string& reference) {
    // Counts against the current store, which after a successful save is what was saved. A
    // reference that is still in use, or an empty one, is kept.
    if (reference.empty() || reference_count(store, reference) > 0) return {};
    return vault::delete_entry(store.vault, reference);
}

CoreResult<> save_store(Store& store) {
    return write_document(store.protected_paths, store.paths.connections_file, inventory_document(store));
}

InventorySnapshot snapshot_inventory(const Store& store) {
    // Also captures the two collapsed-folder lists from the settings, so a rollback restores them
    // together with the folders.
    return {store.folders, store.users, store.folder_configs, store.connections,
            store.settings.collapsed_folders, store.settings.prefs_collapsed_folders};
}

void restore_inventory(Store& store, InventorySnapshot&& s) {
    store.folders = std::move(s.folders);
    store.users = std::move(s.users);
    store.folder_configs = std::move(s.folder_configs);
    store.connections = std::move(s.connections);
    store.settings.collapsed_folders = std::move(s.collapsed_folders);
    store.settings.prefs_collapsed_folders = std::move(s.prefs_collapsed_folders);
}

CoreResult<> save_inventory_or_rollback(Store& store, InventorySnapshot&& snapshot) {
    auto saved = save_store(store);
    // Only memory is restored; vault writes made before the save remain.
    if (!saved) restore_inventory(store, std::move(snapshot));
    return saved;
}

CoreResult<> save_settings_and_store(Store& store, InventorySnapshot&& snapshot) {
    // The inventory goes first. If it fails, memory is rolled back and settings are not written;
    // if the settings save fails, the saved inventory stands.
    if (auto saved = save_inventory_or_rollback(store, std::move(snapshot)); !saved) return saved;
    return save_settings(store);
}

}  // namespace store
