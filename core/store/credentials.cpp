/*
 * Works out the user, password and key path a relay ends up with when it has none of its own. It
 * checks the folder configurations on its group path, nearest first, then the default user in the
 * settings, then the saved SSH user of the resulting name. password_sources collects the candidate
 * passwords in order, and resolve_password tries them against the vault. connection_credentials
 * puts the user, password and key path together with the relay's own fields into one
 * ResolvedConnection.
 */
#include "core/store/credentials.hpp"

#include "core/store/relays.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace {

// Calls `visit` with the folder configuration stored under the path and under
// each of its ancestors, nearest first; stops when `visit` returns true.
template <typename Visit>
void walk_folder_configs(const Store& store, std::string_view folder, Visit&& visit) {
    // The path is cut back one "/" segment at a time. For "ops/db/eu" this looks up "ops/db/eu",
    // then "ops/db", then "ops", and stops when no slash is left. An empty folder is looked up
    // once as "".
    std::string current(folder);
    while (true) {
        if (auto it = store.folder_configs.find(current); it != store.folder_configs.end())
            if (visit(it->second)) return;
        auto slash = current.rfind('/');
        if (slash == std::string::npos) return;
        current.resize(slash);
    }
}

// Matches the exact, untrimmed username and returns the first hit. The pointer points into
// store.users and stays usable only while that vector is not changed.
const SshUser* saved_user(const Store& store, std::string_view name) {
    if (name.empty()) return nullptr;
    auto it = std::find_if(store.users.begin(), store.users.end(), [&](const SshUser& u) { return u.username == name; });
    return it == store.users.end() ? nullptr : &*it;
}

void add_sources(std::vector<PasswordSource>& out, const std::optional<SecretString>& plain,
                 std::string_view reference) {
    // An empty plaintext is skipped, so a blank password is never a candidate. One level can add
    // two sources, its plaintext before its reference.
    if (plain && !plain->empty()) out.push_back({PasswordSource::Kind::Plain, *plain});
    if (!reference.empty()) out.push_back({PasswordSource::Kind::VaultReference, SecretString(reference)});
}

}  // namespace

std::string effective_folder_user(const Store& store, std::string_view folder, std::string_view own_user) {
    // A user that is only whitespace counts as unset and falls through to the folders.
    if (auto own = trim_unicode(own_user); !own.empty()) return std::string(own);
    std::string found;
    walk_folder_configs(store, folder, [&](const FolderConfig& config) {
        auto user = trim_unicode(config.user);
        if (user.empty()) return false;
        found = user;
        return true;
    });
    if (!found.empty()) return found;
    return std::string(trim_unicode(store.settings.default_user));
}

std::vector<PasswordSource> password_sources(const Store& store, std::string_view folder,
                                             const std::optional<SecretString>& own_plain,
                                             std::string_view own_reference, std::string_view own_user) {
    std::vector<PasswordSource> out;
    add_sources(out, own_plain, own_reference);
    walk_folder_configs(store, folder, [&](const FolderConfig& config) {
        add_sources(out, config.password, config.password_ref);
        return false;
    });
    // The saved user is found by the effective name, which may come from a folder or from the
    // default user rather than from the relay.
    if (const SshUser* user = saved_user(store, effective_folder_user(store, folder, own_user)))
        add_sources(out, user->password, user->password_ref);
    return out;
}

PasswordSource::Kind connection_password_kind(const Store& store, const Connection& c) {
    auto sources = password_sources(store, c.group, c.password, c.password_ref, c.user);
    // Builds the whole candidate list only to read its first entry.
    return sources.empty() ? PasswordSource::Kind::Plain : sources.front().kind;
}

CoreResult<std::optional<SecretString>> resolve_password(const Store& store, std::string_view folder,
                                                         const std::optional<SecretString>& own_plain,
                                                         std::string_view own_reference, std::string_view own_user) {
    auto sources = password_sources(store, folder, own_plain, own_reference, own_user);
    const bool open = vault::is_open(store.vault);
    for (auto& source : sources) {
        // With the vault open, an earlier reference that yielded nothing has already been passed
        // over. For example, an own reference with no vault entry followed by a folder plaintext
        // "x" gives "x".
        if (source.kind == PasswordSource::Kind::Plain) return std::optional<SecretString>(std::move(source.text));
        // A later plaintext must not stand in for a locked first reference:
        // the user meant the stored password, not an older one.
        if (!open) return std::unexpected(CoreError::VaultLocked());
        auto found = vault::get_password(store.vault, source.text.view());
        // A vault lookup error stops the walk and is passed on unchanged.
        if (!found) return std::unexpected(found.error());
        // An entry that is missing or empty moves on to the next source instead of ending the
        // search.
        if (*found && !(*found)->empty()) return found;
    }
    // No sources, or none that yielded a password, gives an empty result rather than an error.
    return std::optional<SecretString>{};
}

namespace store {

CoreResult<ResolvedConnection> connection_credentials(const Store& store, std::string_view id) {
    const Connection* c = connection_by_id(store, id);
    if (!c) return std::unexpected(CoreError::ConnectionNotFound(std::string(id)));
    return connection_credentials(store, *c);
}

CoreResult<ResolvedConnection> connection_credentials(const Store& store, const Connection& relay) {
    const Connection* c = &relay;
    ResolvedConnection out;
    out.user = effective_folder_user(store, c->group, c->user);
    // A password error returns before any other field is filled in.
    auto password = resolve_password(store, c->group, c->password, c->password_ref, c->user);
    if (!password) return std::unexpected(password.error());
    out.password = std::move(*password);
    // Only the relay's own key or the saved user's default key is used. Folder configurations
    // carry no key path.
    if (!c->key_path.empty()) {
        out.key_path = c->key_path;
    } else if (const SshUser* user = saved_user(store, out.user)) {
        out.key_path = user->default_key_path;
    }
    out.id = c->id;
    out.name = c->name;
    out.host = c->host;
    out.port = c->port;
    out.utf8_support = store.settings.utf8_support;
    return out;
}

}  // namespace store
