/*
 * Finishes an inventory edit in a fixed order. It saves connections.json or rolls back, then
 * optionally saves settings, then renames and releases vault entries, all only after the save
 * succeeded. It also counts references to a vault entry and checks whether a password change needs
 * the vault.
 */
#include "core/store/transaction.hpp"

#include <algorithm>

namespace store {

CoreResult<> commit_inventory(Store& store, InventorySnapshot&& snapshot, const AfterSave& after) {
    // The first failure ends the commit, so no vault entry is renamed or deleted after a failed
    // save.
    if (auto saved = save_inventory_or_rollback(store, std::move(snapshot)); !saved) return saved;
    if (after.save_settings)
        if (auto saved = save_settings(store); !saved) return saved;
    for (const auto& r : after.renames)
        if (auto done = vault::rename_folder_entry(store.vault, r.reference, r.new_path); !done) return done;
    for (const auto& reference : after.released)
        if (auto done = release_vault_entry(store, reference); !done) return done;
    return {};
}

std::size_t reference_count(const Store& store, std::string_view reference) {
    if (reference.empty()) return 0;
    std::size_t n = 0;
    // Each record naming the reference adds one, since a bool adds as 0 or 1.
    for (const auto& c : store.connections) n += c.password_ref == reference;
    for (const auto& u : store.users) n += u.password_ref == reference;
    for (const auto& [path, config] : store.folder_configs) n += config.password_ref == reference;
    return n;
}

CoreResult<> check_password_change(const Store& store, const PasswordChange& change,
                                   const std::string& existing_reference) {
    const bool open = vault::is_open(store.vault);
    // Keep needs no vault, and Remove needs it only when an entry exists.
    if (change.kind == PasswordChange::Kind::Set && !open) return std::unexpected(CoreError::VaultLocked());
    if (change.kind == PasswordChange::Kind::Remove && !existing_reference.empty() && !open)
        return std::unexpected(CoreError::VaultLocked());
    return {};
}

}  // namespace store
