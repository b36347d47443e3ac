#pragma once
// One change of the inventory as a unit (snapshot, change in memory, save or
// roll back, then the vault steps), and the password edit of a relay, a saved
// SSH user or a folder configuration that such a change carries.

#include "core/error.hpp"
#include "core/model/password_change.hpp"
#include "core/store/store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store {

struct FolderEntryRename {
    std::string reference;
    std::string new_path;
};

// The steps that follow a saved inventory change. They run only once
// connections.json is written, so a failed save never leaves settings.json or
// the vault ahead of it. The first error ends them; the saved change stays,
// and entries not yet handled keep their old path (their references still
// find them).
struct AfterSave {
    bool save_settings = false;              // the change touched settings too (collapsed lists, start password)
    std::vector<FolderEntryRename> renames;  // folder entries that follow their folder
    std::vector<std::string> released;       // given up; deleted unless another record names them

    static AfterSave releasing(std::string reference) {
        AfterSave after;
        after.released.push_back(std::move(reference));
        return after;
    }
    static AfterSave with_settings() {
        AfterSave after;
        after.save_settings = true;
        return after;
    }
};

// Saves the changed inventory, or puts memory back to the snapshot when the
// save fails, then runs the steps after the save.
CoreResult<> commit_inventory(Store& store, InventorySnapshot&& snapshot, const AfterSave& after);

// `change` edits the store in memory; everything else as commit_inventory.
template <typename Change>
CoreResult<> change_inventory(Store& store, Change&& change, const AfterSave& after = {}) {
    auto snapshot = snapshot_inventory(store);
    std::forward<Change>(change)();
    return commit_inventory(store, std::move(snapshot), after);
}

// How many relays, users and folder configurations name this reference.
std::size_t reference_count(const Store& store, std::string_view reference);

// VaultLocked when the change needs the vault and it is locked: setting a
// password always does, removing one only when there is a reference.
CoreResult<> check_password_change(const Store& store, const PasswordChange& change,
                                   const std::string& existing_reference);

// Applies an edit's password change to a record's reference and legacy
// plaintext. `write(existing, target)` stores the new password through the
// record's vault writer. A reference that other records share is not
// overwritten: the record gets a new entry and the others keep theirs.
// Returns the reference the record gave up, released after the save.
template <typename Write>
CoreResult<std::string> apply_password_change(const Store& store, const PasswordChange& change, std::string& reference,
                                              std::optional<SecretString>& plain, Write&& write) {
    if (change.kind == PasswordChange::Kind::Set) {
        const auto target = reference_count(store, reference) > 1 ? EntryTarget::New : EntryTarget::Existing;
        auto written = std::forward<Write>(write)(std::string_view(reference), target);
        if (!written) return std::unexpected(written.error());
        reference = std::move(*written);
        plain.reset();
        return std::string();
    }
    if (change.kind == PasswordChange::Kind::Remove) {
        plain.reset();
        return std::exchange(reference, std::string());
    }
    return std::string();
}

}  // namespace store
