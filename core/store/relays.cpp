/*
 * Manages relays in the Store's connection list: lookups, grouping by folder, input checks, and
 * adding, updating, duplicating, moving and deleting relays. Each change first validates the input
 * and checks that the vault is open wherever a vault entry must be read or written. It then builds
 * the changed record outside the store. Finally it hands change_inventory a lambda that edits
 * store.connections and the folder list, together with any vault reference the edit gives up. New
 * passwords reach the vault before that call, and given-up references travel through
 * AfterSave::releasing.
 */
#include "core/store/relays.hpp"

#include "core/model/settings.hpp"
#include "core/ssh.hpp"
#include "core/store/credentials.hpp"
#include "core/store/transaction.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace {

using ChangeKind = PasswordChange::Kind;

// Linear scan that returns a mutable iterator to the first relay with this id, or end() when there
// is none; callers must check for end() before dereferencing.
std::vector<Connection>::iterator find_relay(Store& store, std::string_view id) {
    return std::find_if(store.connections.begin(), store.connections.end(),
                        [&](const Connection& c) { return c.id == id; });
}

// The set holds views into store.connections, which stays unchanged during the loop. The loop
// draws ids from new_connection_id until one is not taken, so it ends only when the generator
// yields an unused id.
std::string unused_id(const Store& store) {
    std::set<std::string_view> taken;
    for (const auto& c : store.connections) taken.insert(c.id);
    while (true) {
        std::string id = new_connection_id();
        if (!taken.contains(id)) return id;
    }
}

// Leaves password_ref and password at their defaults; insert_new_relay fills password_ref when a
// password is given. Name and group come from normalize_connection, while the other fields are
// copied as typed.
Connection build_relay(std::string id, NormalizedConnection&& names, const ConnectionInput& input) {
    Connection c;
    c.id = std::move(id);
    c.name = std::move(names.name);
    c.group = std::move(names.group);
    c.host = input.host;
    c.port = input.port;
    c.user = input.user;
    c.key_path = input.key_path;
    c.icon = input.icon;
    return c;
}


// Stores the relay's password in a new vault entry when it has one, then
// inserts it at `at` and saves.
CoreResult<std::string> insert_new_relay(Store& store, Connection relay, const std::optional<SecretString>& password,
                                         std::size_t at) {
    // The vault entry is written before the save. When that write fails, the function returns its
    // error and the relay is never inserted.
    if (password) {
        auto reference = vault::set_connection_password(store.vault, relay.id, relay.name, relay.user, *password, {});
        if (!reference) return std::unexpected(reference.error());
        relay.password_ref = std::move(*reference);
    }
    // Copied out because `relay` is moved into the list inside the lambda.
    std::string id = relay.id;
    auto saved = store::change_inventory(store, [&] {
        // Adds the relay's folder, with its ancestors, before the relay is inserted, so a newly
        // typed folder appears in the folder list.
        ensure_folder_path(store.folders, relay.group);
        // `at` must be at most the list size: add_connection passes the size (append), and
        // duplicate_connection passes the source's index plus one.
        store.connections.insert(store.connections.begin() + static_cast<std::ptrdiff_t>(at), std::move(relay));
    });
    if (!saved) return std::unexpected(saved.error());
    return id;
}

// Whether a relay that changes folder may drop its own password: it has no
// own user (so the password was only ever meant for the old folder's login),
// or its password equals what it would inherit in the old folder anyway.
CoreResult<bool> own_password_redundant(const Store& store, const Connection& relay) {
    // A user that is blank after trimming counts as "no own user".
    if (trim_unicode(relay.user).empty()) return true;
    std::optional<SecretString> own;
    // A relay either holds a plaintext password or a vault reference; the caller only gets here
    // when one of them is set. A vault reference needs an open vault, which move_connection checks
    // first.
    if (relay.password) {
        own = *relay.password;
    } else {
        auto found = vault::get_password(store.vault, relay.password_ref);
        if (!found) return std::unexpected(found.error());
        own = std::move(*found);
    }
    // relay.group still names the old folder here, because move_connection only changes the group
    // after this check.
    auto inherited = resolve_password(store, relay.group, std::nullopt, {}, relay.user);
    if (!inherited) return std::unexpected(inherited.error());
    // Both passwords must exist and be non-empty, so an empty own password is never treated as
    // redundant. They are compared in constant time.
    return own && *inherited && !own->empty() && !(*inherited)->empty() &&
           constant_time_str_eq(own->view(), (*inherited)->view());
}

}  // namespace

namespace store {

const Connection* connection_by_id(const Store& store, std::string_view id) {
    // Lengths first: every relay is visited on each lookup of a session,
    // and nearly all ids differ already in length or first byte.
    for (const auto& c : store.connections)
        if (c.id.size() == id.size() && (id.empty() || c.id.front() == id.front()) && c.id == id) return &c;
    // The returned pointer points into store.connections and is invalidated by any later insert
    // into or erase from that list.
    return nullptr;
}

// Builds the index first from the folder list so that the output order follows the folders. Each
// relay is then copied into its folder's bucket.
std::vector<std::pair<std::string, std::vector<Connection>>> connections_by_folder(const Store& store) {
    std::vector<std::pair<std::string, std::vector<Connection>>> out;
    out.reserve(store.folders.size());
    std::map<std::string_view, std::size_t> index;
    for (const auto& f : store.folders) {
        // A folder path listed twice yields a single entry, at the position of its first
        // occurrence.
        if (index.contains(f)) continue;
        index.emplace(f, out.size());
        out.emplace_back(f, std::vector<Connection>{});
    }
    for (const auto& c : store.connections)
        if (auto it = index.find(c.group); it != index.end()) out[it->second].second.push_back(c);
    return out;
}

// Checks run in order and the first failure is returned; name and group are only examined once
// host, port and user have passed.
CoreResult<NormalizedConnection> normalize_connection(const ConnectionInput& input) {
    if (auto ok = ssh::check_ssh_host(input.host); !ok) return std::unexpected(ok.error());
    if (input.port == 0) return std::unexpected(CoreError::InvalidPort());
    if (auto ok = ssh::check_ssh_user(input.user); !ok) return std::unexpected(ok.error());
    NormalizedConnection out;
    // A non-blank group is kept untrimmed; only the blank test trims.
    out.group = trim_unicode(input.group).empty() ? std::string("Server") : input.group;
    // More than two slashes means more than three levels. "a/b/c" (two slashes) passes, while
    // "a/b/c/d" (three) fails.
    if (std::count(out.group.begin(), out.group.end(), '/') > 2) return std::unexpected(CoreError::FolderTooDeep());
    // Unlike the group, the name is stored trimmed.
    out.name = trim_unicode(input.name);
    if (out.name.empty()) out.name = "Unbenanntes Relais";
    return out;
}

CoreResult<std::string> add_connection(Store& store, const ConnectionInput& input) {
    auto names = normalize_connection(input);
    if (!names) return std::unexpected(names.error());
    // Only Set needs the vault on a new relay; Keep and Remove leave it without a password.
    const bool set = input.password.kind == ChangeKind::Set;
    if (set && !vault::is_open(store.vault)) return std::unexpected(CoreError::VaultLocked());
    // The id is drawn against the current list before anything changes.
    Connection relay = build_relay(unused_id(store), std::move(*names), input);
    std::optional<SecretString> password;
    if (set) password = input.password.text;
    return insert_new_relay(store, std::move(relay), password, store.connections.size());
}

CoreResult<> update_connection(Store& store, std::string_view id, const ConnectionInput& input) {
    auto names = normalize_connection(input);
    if (!names) return std::unexpected(names.error());
    auto it = find_relay(store, id);
    if (it == store.connections.end()) return std::unexpected(CoreError::ConnectionNotFound(std::string(id)));
    // Runs before any field or vault write, so a locked vault fails the update with the store
    // untouched.
    if (auto ok = check_password_change(store, input.password, it->password_ref); !ok) return ok;

    // Edits a copy so the stored relay changes only inside the change_inventory lambda.
    Connection updated = *it;
    updated.name = std::move(names->name);
    updated.group = std::move(names->group);
    updated.host = input.host;
    updated.port = input.port;
    updated.user = input.user;
    updated.key_path = input.key_path;
    updated.icon = input.icon;
    // The lambda writes the new password under the updated name and user into the given existing
    // entry and target. The value returned is handed to AfterSave::releasing, so deleting an old
    // entry waits for the save.
    auto released = apply_password_change(
        store, input.password, updated.password_ref, updated.password,
        [&](std::string_view existing, EntryTarget target) {
            return vault::set_connection_password(store.vault, updated.id, updated.name, updated.user,
                                                  input.password.text, existing, target);
        });
    if (!released) return std::unexpected(released.error());

    return change_inventory(
        store,
        [&] {
            // The relay is found again by id inside the lambda instead of through `it`.
            ensure_folder_path(store.folders, updated.group);
            *find_relay(store, id) = std::move(updated);
        },
        AfterSave::releasing(std::move(*released)));
}

CoreResult<std::string> duplicate_connection(Store& store, std::string_view source_id, const ConnectionInput& input) {
    auto names = normalize_connection(input);
    if (!names) return std::unexpected(names.error());
    auto source = find_relay(store, source_id);
    if (source == store.connections.end())
        return std::unexpected(CoreError::ConnectionNotFound(std::string(source_id)));
    const bool open = vault::is_open(store.vault);

    std::optional<SecretString> password;
    // Keep with a vault reference reads the source's password. Keep with a plaintext password
    // copies it, but still needs the vault because insert_new_relay stores the copy in a new vault
    // entry. Remove gives the copy no password, and Set uses the typed text.
    switch (input.password.kind) {
    case ChangeKind::Keep:
        if (!source->password_ref.empty()) {
            if (!open) return std::unexpected(CoreError::VaultLocked());
            auto found = vault::get_password(store.vault, source->password_ref);
            if (!found) return std::unexpected(found.error());
            password = std::move(*found);
        } else if (source->password) {
            if (!open) return std::unexpected(CoreError::VaultLocked());
            password = *source->password;
        }
        break;
    case ChangeKind::Remove: break;
    case ChangeKind::Set:
        if (!open) return std::unexpected(CoreError::VaultLocked());
        password = input.password.text;
        break;
    }

    // Computed before insert_new_relay, which writes only to the vault before inserting. The index
    // is therefore still right when the copy goes in directly after the source.
    auto at = static_cast<std::size_t>(source - store.connections.begin()) + 1;
    Connection copy = build_relay(unused_id(store), std::move(*names), input);
    return insert_new_relay(store, std::move(copy), password, at);
}

CoreResult<> move_connection(Store& store, std::string_view id, const RelayMoveTarget& target) {
    using Kind = RelayMoveTarget::Kind;
    auto it = find_relay(store, id);
    if (it == store.connections.end()) return std::unexpected(CoreError::ConnectionNotFound(std::string(id)));
    const bool relative = target.kind == Kind::BeforeRelay || target.kind == Kind::AfterRelay;
    std::string new_folder;
    if (relative) {
        // Moving a relay next to itself succeeds at once, without a save.
        if (target.text == id) return {};
        const Connection* anchor = connection_by_id(store, target.text);
        if (!anchor) return std::unexpected(CoreError::ConnectionNotFound(target.text));
        // A relative move adopts the anchor's folder.
        new_folder = anchor->group;
    } else {
        // The folder must already exist exactly as spelled; unlike add, a move never creates
        // folders.
        if (std::find(store.folders.begin(), store.folders.end(), target.text) == store.folders.end())
            return std::unexpected(CoreError::FolderNotFound(target.text));
        new_folder = target.text;
    }

    Connection moved = *it;
    std::string released;
    // The password question only arises when the folder changes and the relay holds a password of
    // either kind.
    if (new_folder != moved.group && (moved.password || !moved.password_ref.empty())) {
        // Only a vault reference needs reading; a plaintext password is compared without the
        // vault.
        if (!moved.password_ref.empty() && !vault::is_open(store.vault))
            return std::unexpected(CoreError::VaultLocked());
        auto redundant = own_password_redundant(store, moved);
        if (!redundant) return std::unexpected(redundant.error());
        // A redundant password is dropped in both forms. Its reference goes to AfterSave, which
        // deletes the entry only after the save; otherwise the password moves along unchanged.
        if (*redundant) {
            released = std::exchange(moved.password_ref, std::string());
            moved.password.reset();
        }
    }
    // Set only after the redundancy check, which resolves against the old folder.
    moved.group = new_folder;

    // Runs inside change_inventory. Positions are computed there on the live list.
    auto place = [&] {
        auto& list = store.connections;
        // Erasing first makes every later index refer to the list without the moved relay.
        list.erase(find_relay(store, id));
        std::size_t at = list.size();
        if (relative) {
            auto anchor = find_relay(store, target.text);
            // Example: [A,B,C] moving A after C gives [B,C] after the erase, C at 1, so at is 2
            // and the result is [B,C,A].
            at = static_cast<std::size_t>(anchor - list.begin()) + (target.kind == Kind::AfterRelay ? 1 : 0);
        } else if (target.kind == Kind::FolderStart) {
            auto first =
                std::find_if(list.begin(), list.end(), [&](const Connection& c) { return c.group == new_folder; });
            // With no relay in the folder yet, find_if returns end(), so the relay is appended.
            at = static_cast<std::size_t>(first - list.begin());
        } else {
            auto last =
                std::find_if(list.rbegin(), list.rend(), [&](const Connection& c) { return c.group == new_folder; });
            // base() of a reverse iterator points one past the match, so the relay lands right
            // after the folder's last relay. In [X(f),Y(g),Z(f)], Z is at 2, so at is 3.
            at = static_cast<std::size_t>(last.base() - list.begin());
            // With no match, rend().base() is begin(), which would mean 0; appending is chosen
            // instead.
            if (last == list.rend()) at = list.size();
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    };
    // `released` is empty unless a redundant reference was dropped, and release_vault_entry does
    // nothing for an empty reference.
    return change_inventory(store, place, AfterSave::releasing(std::move(released)));
}

CoreResult<> delete_connection(Store& store, std::string_view id) {
    auto it = find_relay(store, id);
    if (it == store.connections.end()) return std::unexpected(CoreError::ConnectionNotFound(std::string(id)));
    // A plaintext password needs no vault; only a reference does, because its entry is released
    // after the save.
    if (!it->password_ref.empty() && !vault::is_open(store.vault)) return std::unexpected(CoreError::VaultLocked());
    // Copied before the lambda erases the record. The entry is deleted after the save only if no
    // other relay, user or folder still names it.
    std::string released = it->password_ref;
    return change_inventory(store, [&] { store.connections.erase(find_relay(store, id)); },
                            AfterSave::releasing(std::move(released)));
}

}  // namespace store
