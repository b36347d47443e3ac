/*
 * Moves legacy plaintext passwords of users, folder configurations and relays into the vault in
 * three phases. First it writes each password to the vault and remembers it in a Moved record.
 * Then it rereads every entry through a second Vault on the same file. Finally, inside one
 * inventory change of the store, it swaps the plaintext for the references. Shared references
 * receive new entries, and the old shared entries are released only after the save succeeds. Small
 * queries about the start-up lock and leftover plaintext complete the file.
 */
#include "core/migrate.hpp"

#include "core/model/settings.hpp"
#include "core/store/transaction.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace {

// Uses lstat, so a symbolic link at the vault path counts as present even when its target is
// missing.
bool path_exists_nofollow(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// One password written to the vault, remembered until the store takes it.
struct Moved {
    // Indexes store.users or store.connections. Folder items use folder_path instead, because that
    // map is looked up again by path.
    std::size_t position = 0;  // users and relays
    std::string folder_path;   // folder configurations
    std::string reference;
    SecretString password;
};

// Creates the vault when no file is there and unlocks it when closed. A vault that is already open
// is returned as it is, without checking the password against it.
CoreResult<> prepare_vault(Store& store, const SecretString& password) {
    if (!path_exists_nofollow(store.vault.path)) return vault::create(store.vault, password);
    if (!vault::is_open(store.vault)) return vault::unlock(store.vault, password);
    return {};
}

CoreResult<> verify(const std::filesystem::path& path, const SecretString& password,
                    const std::vector<const std::vector<Moved>*>& lists) {
    // A separate Vault on the same path must unlock with the given password and yield each entry
    // on its own, apart from the handle that wrote them.
    Vault second(path);
    if (auto opened = vault::unlock(second, password); !opened) return opened;
    for (const auto* list : lists) {
        for (const auto& item : *list) {
            auto read = vault::get_password(second, item.reference);
            if (!read) return std::unexpected(read.error());
            // A missing entry counts as a mismatch, just like differing text. The comparison runs
            // in constant time over equal lengths.
            bool same = read->has_value() && constant_time_str_eq((*read)->view(), item.password.view());
            if (!same) return std::unexpected(CoreError::VaultWrite("Verifikation des Tresors fehlgeschlagen"));
        }
    }
    return {};
}

// Points the record at its vault entry, drops the plaintext and wipes the remembered copy.
void take_reference(std::optional<SecretString>& legacy, std::string& password_ref, Moved& item) {
    password_ref = item.reference;
    legacy.reset();
    item.password.clear();
}

}  // namespace

namespace migrate {

CoreResult<std::size_t> migrate_passwords_to_vault(Store& store, const SecretString& password) {
    // An empty master password is rejected before any vault file is created or unlocked.
    if (password.empty()) return std::unexpected(CoreError::EmptyPassword());
    if (auto prepared = prepare_vault(store, password); !prepared) return std::unexpected(prepared.error());

    // A reference other records share is not overwritten: the record with
    // the legacy password gets an entry of its own, so the others keep
    // theirs. The shared entry goes after the save once nothing names it.
    std::vector<std::string> given_up;
    auto target_for = [&](const std::string& reference) {
        // If reference "r" is named by a user and by a relay, its count of 2 gives a New entry and
        // records "r" in given_up. A count of 0 or 1 overwrites the existing entry in place.
        if (store::reference_count(store, reference) <= 1) return EntryTarget::Existing;
        given_up.push_back(reference);
        return EntryTarget::New;
    };
    std::vector<Moved> users, folders, relays;
    for (std::size_t i = 0; i < store.users.size(); ++i) {
        const auto& u = store.users[i];
        if (!u.password) continue;
        auto ref = vault::set_user_credentials(store.vault, u.username, *u.password, u.password_ref,
                                               target_for(u.password_ref));
        // A failure here returns before the store's records are touched.
        if (!ref) return std::unexpected(ref.error());
        users.push_back({i, {}, *ref, *u.password});
    }
    for (const auto& [path, config] : store.folder_configs) {
        if (!config.password) continue;
        auto ref = vault::set_folder_credentials(store.vault, path, config.user, *config.password, config.password_ref,
                                                 target_for(config.password_ref));
        if (!ref) return std::unexpected(ref.error());
        folders.push_back({0, path, *ref, *config.password});
    }
    for (std::size_t i = 0; i < store.connections.size(); ++i) {
        const auto& c = store.connections[i];
        if (!c.password) continue;
        auto ref = vault::set_connection_password(store.vault, c.id, c.name, c.user, *c.password, c.password_ref,
                                                  target_for(c.password_ref));
        if (!ref) return std::unexpected(ref.error());
        relays.push_back({i, {}, *ref, *c.password});
    }

    // Verification runs before the store is changed, so a failed read-back leaves every record
    // with its plaintext.
    if (auto verified = verify(store.vault.path, password, {&users, &folders, &relays}); !verified)
        return std::unexpected(verified.error());

    SecretString old_start_password;
    // Runs inside change_inventory. The start password is moved out and reset explicitly so that
    // it can be restored if the save fails.
    auto take_references = [&] {
        old_start_password = std::move(store.settings.startup_password);
        store.settings.startup_password = SecretString();
        for (auto& item : users) {
            auto& u = store.users[item.position];
            take_reference(u.password, u.password_ref, item);
        }
        for (auto& item : folders) {
            auto it = store.folder_configs.find(item.folder_path);
            // A folder configuration collected in the first pass must still be in the map; if it
            // is absent, the process ends.
            if (it == store.folder_configs.end()) {
                std::fputs("travena: Ordnerkonfiguration\n", stderr);
                std::abort();
            }
            take_reference(it->second.password, it->second.password_ref, item);
        }
        for (auto& item : relays) {
            auto& c = store.connections[item.position];
            take_reference(c.password, c.password_ref, item);
        }
    };
    // The start password is not part of the inventory snapshot; a failed
    // save puts it back here.
    if (auto saved = store::change_inventory(store, take_references, store::AfterSave::with_settings()); !saved) {
        store.settings.startup_password = std::move(old_start_password);
        return std::unexpected(saved.error());
    }
    // As after any saved change, a failed release ends here and the
    // migration stays.
    for (const auto& reference : given_up)
        if (auto done = store::release_vault_entry(store, reference); !done) return std::unexpected(done.error());
    // Counts only the user, folder and relay passwords; the cleared start password is not
    // included.
    return users.size() + folders.size() + relays.size();
}

}  // namespace migrate

int startup_lock_state(const Store& store) {
    if (!store.settings.require_startup_password) return 0;
    // An existing vault file decides the state before any legacy password, so having both gives 1.
    if (path_exists_nofollow(store.vault.path)) return 1;
    return store.settings.startup_password.empty() ? 3 : 2;
}

bool has_plaintext_passwords(const Store& store) {
    for (const auto& c : store.connections)
        if (c.password) return true;
    for (const auto& u : store.users)
        if (u.password) return true;
    for (const auto& [path, config] : store.folder_configs)
        if (config.password) return true;
    // A stored legacy start password also counts as plaintext.
    return !store.settings.startup_password.empty();
}

bool startup_password_matches(const Store& store, std::string_view typed) {
    const auto stored = store.settings.startup_password.view();
    // An empty value on either side never matches, so an unset start password cannot be satisfied
    // by empty input.
    if (stored.empty() || typed.empty()) return false;
    return constant_time_str_eq(stored, typed);
}

CoreResult<> store_change_master_password(Store& store, const SecretString& current, const SecretString& fresh) {
    return vault::change_master_password(store.vault, current, fresh);
}
