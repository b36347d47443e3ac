/*
 * Keeps the saved SSH users and the per-folder user and password configurations in the store. Each
 * saving function first trims the name and checks it. It then checks the password change against
 * the vault lock and works on a copy of the record. The password change is applied through a vault
 * writer, and only after that is the copy committed with change_inventory. The vault entry is
 * therefore written before the inventory save, and the reference the record gave up is passed to
 * the after-save steps, which release it only once the save has succeeded.
 */
#include "core/store/users.hpp"

#include "core/ssh.hpp"
#include "core/store/transaction.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace {

// Matches the stored username exactly. Callers pass a trimmed name, and save_user stores names
// trimmed, so " x " and "x" reach the same record.
std::vector<SshUser>::iterator find_user(Store& store, std::string_view name) {
    return std::find_if(store.users.begin(), store.users.end(), [&](const SshUser& u) { return u.username == name; });
}

}  // namespace

namespace store {

CoreResult<> save_user(Store& store, std::string_view raw_name, const PasswordChange& password,
                       const std::string& default_key_path) {
    std::string name(trim_unicode(raw_name));
    // An empty name is refused with an empty name in the error, before check_ssh_user sees it.
    if (name.empty()) return std::unexpected(CoreError::InvalidUser({}));
    if (auto ok = ssh::check_ssh_user(name); !ok) return ok;
    auto existing = find_user(store, name);
    const bool found = existing != store.users.end();
    // The record is a copy, so a failed check or vault write leaves the store untouched. A new
    // user starts from the name with its other fields empty.
    SshUser user = found ? *existing : SshUser{name, std::nullopt, {}, {}};
    // Checked against the copy's current reference. Removing the password of a user that has none
    // therefore succeeds even while the vault is locked.
    if (auto ok = check_password_change(store, password, user.password_ref); !ok) return ok;
    user.default_key_path = default_key_path;

    // The vault write happens here, before the inventory save. When more than one record shares
    // the reference, the writer is asked for a new entry. The result is the reference to release:
    // empty after Set or no change, the old reference after Remove.
    auto released = apply_password_change(store, password, user.password_ref, user.password,
                                          [&](std::string_view existing, EntryTarget target) {
                                              return vault::set_user_credentials(store.vault, name, password.text,
                                                                                 existing, target);
                                          });
    if (!released) return std::unexpected(released.error());

    return change_inventory(
        store,
        [&] {
            // The user is looked up again inside the change, so it acts on the store as it is when
            // change_inventory runs. A user that is not found is appended.
            if (auto slot = find_user(store, name); slot != store.users.end()) *slot = std::move(user);
            else store.users.push_back(std::move(user));
        },
        AfterSave::releasing(std::move(*released)));
}

CoreResult<> set_user_password(Store& store, std::string_view raw_name, const SecretString& password) {
    std::string name(trim_unicode(raw_name));
    auto existing = find_user(store, name);
    if (existing == store.users.end()) return std::unexpected(CoreError::InvalidUser(name));
    // The existing key path is passed on unchanged, so only the password differs. save_user does
    // the vault check and the rest of the work.
    std::string key_path = existing->default_key_path;
    return save_user(store, name, PasswordChange::set(password), key_path);
}

CoreResult<> delete_user(Store& store, std::string_view raw_name) {
    std::string name(trim_unicode(raw_name));
    auto existing = find_user(store, name);
    if (existing == store.users.end()) return {};
    // Only a record with a vault reference needs the vault open, because that entry is released
    // after the save.
    if (!existing->password_ref.empty() && !vault::is_open(store.vault))
        return std::unexpected(CoreError::VaultLocked());
    std::string released = existing->password_ref;
    // The reference is released after the save unless another relay, user or folder configuration
    // still names it.
    return change_inventory(store, [&] { store.users.erase(find_user(store, name)); },
                            AfterSave::releasing(std::move(released)));
}

// Counts the folder configurations and relays whose trimmed user equals the trimmed name; saved
// users are not counted. For example, one folder and two relays naming " x" give 3.
std::size_t user_usage_count(const Store& store, std::string_view raw_name) {
    std::string_view name = trim_unicode(raw_name);
    std::size_t count = 0;
    for (const auto& [path, config] : store.folder_configs)
        if (trim_unicode(config.user) == name) ++count;
    for (const auto& c : store.connections)
        if (trim_unicode(c.user) == name) ++count;
    return count;
}

CoreResult<> save_folder_config(Store& store, const std::string& folder, std::string_view raw_user,
                                const PasswordChange& password) {
    // A configuration is only made for a folder that is in the folder list.
    if (std::find(store.folders.begin(), store.folders.end(), folder) == store.folders.end())
        return std::unexpected(CoreError::FolderNotFound(folder));
    std::string user(trim_unicode(raw_user));
    // The trimmed user goes straight to check_ssh_user, with no separate empty check before it.
    if (auto ok = ssh::check_ssh_user(user); !ok) return ok;
    auto existing = store.folder_configs.find(folder);
    FolderConfig config =
        existing != store.folder_configs.end() ? existing->second : FolderConfig{folder, {}, std::nullopt, {}};
    if (auto ok = check_password_change(store, password, config.password_ref); !ok) return ok;
    config.user = user;

    auto released = apply_password_change(store, password, config.password_ref, config.password,
                                          [&](std::string_view existing, EntryTarget target) {
                                              return vault::set_folder_credentials(store.vault, folder, user,
                                                                                   password.text, existing, target);
                                          });
    if (!released) return std::unexpected(released.error());

    // insert_or_assign replaces any earlier configuration of this folder with the edited copy.
    return change_inventory(store, [&] { store.folder_configs.insert_or_assign(folder, std::move(config)); },
                            AfterSave::releasing(std::move(*released)));
}

}  // namespace store
