/*
 * Keeps the folder tree, held as slash-separated paths of at most three levels, consistent with
 * every text that names a folder. The folder list is an ordered vector from which a folder's
 * subtree is gathered by path and reinserted as one block. Folder configurations live in a map
 * ordered by key, scanned from lower_bound while keys share the folder's prefix. Each public
 * change checks its input first. It then works out which vault entries to rename or release, and
 * refuses with VaultLocked when that needs the closed vault. Only then does it hand its mutation
 * to store::change_inventory, so every refusal returns before any change.
 */
#include "core/folders.hpp"

#include "core/store/transaction.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

std::size_t slash_count(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

bool in_list(const std::vector<std::string>& folders, std::string_view path) {
    return std::find(folders.begin(), folders.end(), path) != folders.end();
}

// Example: "A/b/c" gives "c"; a top-level path comes back whole.
std::string_view last_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Aborts with the message; used where a folder checked just before must still be present, so
// reaching it means the store broke its own invariant.
[[noreturn]] void invariant_failed(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The folder itself and all its descendants, in list order; path_is_within keeps "AB" out of the
// subtree of "A".
std::vector<std::string> subtree_paths(const std::vector<std::string>& folders, std::string_view folder) {
    std::vector<std::string> out;
    for (const auto& f : folders)
        if (path_is_within(f, folder)) out.push_back(f);
    return out;
}

void remove_subtree(std::vector<std::string>& paths, std::string_view folder) {
    std::erase_if(paths, [&](const std::string& p) { return path_is_within(p, folder); });
}

// Includes path itself; top-level folders match one another because both parents are empty
// optionals.
std::vector<std::string> sibling_folders(const std::vector<std::string>& folders, std::string_view path) {
    auto parent = folder_parent(path);
    std::vector<std::string> out;
    for (const auto& f : folders)
        if (folder_parent(f) == parent) out.push_back(f);
    return out;
}

// Index right after the last entry that lies within `folder`; the end when
// there is none.
std::size_t after_subtree(const std::vector<std::string>& folders, std::string_view folder) {
    // Example: [A, A/x, B] with folder A stops at i = 2 and returns 2, the slot before B.
    for (std::size_t i = folders.size(); i > 0; --i)
        if (path_is_within(folders[i - 1], folder)) return i;
    return folders.size();
}

// Aborts rather than return an end index, because callers insert at it.
std::size_t index_of(const std::vector<std::string>& folders, std::string_view path) {
    auto it = std::find(folders.begin(), folders.end(), path);
    if (it == folders.end()) invariant_failed("Ziel vorhanden");
    return static_cast<std::size_t>(it - folders.begin());
}

// The vault references of every folder configuration whose key lies within
// the folder. The keys are taken from the configurations themselves, not from
// the folder list: an imported list may lack folders that still own
// configurations, and those move or vanish with the folder too, so their
// entries must be renamed or deleted and counted by the locked-vault check.
std::vector<store::FolderEntryRename> config_refs_within(const FolderConfigMap& configs, std::string_view folder,
                                            std::string_view new_prefix) {
    std::vector<store::FolderEntryRename> out;
    // Keys starting with the folder text sit together in the ordered map, so the scan starts at
    // lower_bound and stops at the first key without that prefix.
    for (auto it = configs.lower_bound(std::string(folder)); it != configs.end(); ++it) {
        if (!it->first.starts_with(folder)) break;
        // path_is_within drops keys like "AB" that share the text but not the folder;
        // configurations without a vault reference have no entry to change.
        if (!path_is_within(it->first, folder) || it->second.password_ref.empty()) continue;
        out.push_back({it->second.password_ref, relocate_path(it->first, folder, new_prefix)});
    }
    return out;
}

// The references of the configurations a relocation replaces: those stored
// under a key that a configuration of the moved folder takes over, such as an
// orphan an import left behind without its folder. Their entries are released
// after the save instead of being left in the vault.
std::vector<std::string> replaced_config_refs(const FolderConfigMap& configs, std::string_view folder,
                                              std::string_view new_prefix) {
    std::vector<std::string> out;
    for (auto it = configs.lower_bound(std::string(folder)); it != configs.end(); ++it) {
        if (!it->first.starts_with(folder)) break;
        if (!path_is_within(it->first, folder)) continue;
        // Example: moving A to B/A while a configuration is already stored under B/A collects that
        // one's reference, since the move overwrites it.
        auto replaced = configs.find(relocate_path(it->first, folder, new_prefix));
        if (replaced != configs.end() && !replaced->second.password_ref.empty())
            out.push_back(replaced->second.password_ref);
    }
    return out;
}

// Rewrites every text that names a folder from `from` to `to`. The folder
// list is left to the caller, which either relocates it in place (rename) or
// reinserts the subtree elsewhere (move).
void relocate_references(Store& store, const std::string& from, const std::string& to) {
    auto& configs = store.folder_configs;
    std::vector<FolderConfig> moved;
    // Entries are taken out first and reinserted after the loop, so a new key that sorts into the
    // range still being scanned is never visited again.
    for (auto it = configs.lower_bound(from); it != configs.end() && it->first.starts_with(from);) {
        if (path_is_within(it->first, from)) {
            moved.push_back(std::move(it->second));
            moved.back().name = relocate_path(it->first, from, to);
            it = configs.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& config : moved) {
        std::string key = config.name;
        // insert_or_assign overwrites a configuration already stored under the new key;
        // replaced_config_refs collected its reference beforehand.
        configs.insert_or_assign(std::move(key), std::move(config));
    }
    for (auto& c : store.connections)
        if (path_is_within(c.group, from)) c.group = relocate_path(c.group, from, to);
    // Collapse state in both lists follows the folder to its new path.
    relocate_paths(store.settings.collapsed_folders, from, to);
    relocate_paths(store.settings.prefs_collapsed_folders, from, to);
}

}  // namespace

CoreResult<std::string> check_folder_name(std::string_view name) {
    // The name is checked and returned after trim_unicode, so input that trims to nothing counts
    // as empty.
    std::string trimmed(trim_unicode(name));
    if (trimmed.empty()) return std::unexpected(CoreError::EmptyFolderName());
    if (trimmed.find('/') != std::string::npos) return std::unexpected(CoreError::SlashInFolderName(trimmed));
    return trimmed;
}

// Example: "A/b" has one slash and depth 2.
std::size_t folder_depth(std::string_view path) { return slash_count(path) + 1; }

bool path_is_within(std::string_view path, std::string_view folder) {
    // Example: within "A" lie "A" and "A/b", but not "AB".
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::optional<std::string> folder_parent(std::string_view path) {
    auto slash = path.rfind('/');
    // Example: "A/b/c" gives "A/b"; a top-level path has no parent.
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, slash));
}

std::string relocate_path(std::string_view path, std::string_view old_prefix, std::string_view new_prefix) {
    // Example: "A/x/y" relocated from "A" to "B/A" gives "B/A/x/y"; paths outside the old prefix
    // come back unchanged.
    if (!path_is_within(path, old_prefix)) return std::string(path);
    std::string out(new_prefix);
    out.append(path.substr(old_prefix.size()));
    return out;
}

void relocate_paths(std::vector<std::string>& paths, std::string_view old_prefix, std::string_view new_prefix) {
    for (auto& p : paths)
        if (path_is_within(p, old_prefix)) p = relocate_path(p, old_prefix, new_prefix);
}

namespace folders {

CoreResult<std::string> add_folder(Store& store, const std::optional<std::string>& parent, std::string_view name) {
    auto checked = check_folder_name(name);
    if (!checked) return std::unexpected(checked.error());
    std::string path;
    // The parent must already be listed; the new folder's path is built under it.
    if (parent) {
        if (!in_list(store.folders, *parent)) return std::unexpected(CoreError::FolderNotFound(*parent));
        path = *parent + "/" + *checked;
    } else {
        path = std::move(*checked);
    }
    // Two slashes already mean three levels, so a third slash would make a fourth.
    if (slash_count(path) > 2) return std::unexpected(CoreError::FolderTooDeep());
    if (in_list(store.folders, path)) return std::unexpected(CoreError::FolderExists(path));

    if (auto saved = store::change_inventory(store, [&] { ensure_folder_path(store.folders, path); }); !saved)
        return std::unexpected(saved.error());
    return path;
}

namespace {

// What a folder that moves to `new_path` leaves for after the save: its
// configurations' entries renamed, and the entries of orphaned configurations
// it replaces released. Both need the open vault, checked before any change.
CoreResult<store::AfterSave> relocation_after_save(const Store& store, const std::string& path,
                                                   const std::string& new_path) {
    auto after = store::AfterSave::with_settings();
    after.renames = config_refs_within(store.folder_configs, path, new_path);
    after.released = replaced_config_refs(store.folder_configs, path, new_path);
    // The open vault is needed only when some entry must be renamed or released; folders without
    // stored passwords move while it is locked.
    if ((!after.renames.empty() || !after.released.empty()) && !vault::is_open(store.vault))
        return std::unexpected(CoreError::VaultLocked());
    return after;
}

}  // namespace

CoreResult<std::string> rename_folder(Store& store, const std::string& path, std::string_view new_name) {
    if (!in_list(store.folders, path)) return std::unexpected(CoreError::FolderNotFound(path));
    auto checked = check_folder_name(new_name);
    if (!checked) return std::unexpected(checked.error());
    auto parent = folder_parent(path);
    std::string new_path = parent ? *parent + "/" + *checked : *checked;
    // Renaming to the same name succeeds without a save.
    if (new_path == path) return new_path;
    if (in_list(store.folders, new_path)) return std::unexpected(CoreError::FolderExists(new_path));

    auto after = relocation_after_save(store, path, new_path);
    if (!after) return std::unexpected(after.error());

    auto relocate = [&] {
        // Paths are rewritten in place, so a rename keeps every folder's position in the list.
        relocate_paths(store.folders, path, new_path);
        relocate_references(store, path, new_path);
    };
    if (auto done = store::change_inventory(store, relocate, *after); !done) return std::unexpected(done.error());
    return new_path;
}

CoreResult<std::string> move_folder(Store& store, const std::string& path, const FolderMoveTarget& target) {
    using Kind = FolderMoveTarget::Kind;
    const std::string& t = target.folder;
    if (!in_list(store.folders, path)) return std::unexpected(CoreError::FolderNotFound(path));
    // Into puts the folder under t; Before and After put it beside t, under t's parent.
    std::optional<std::string> new_parent = target.kind == Kind::Into ? std::optional<std::string>(t) : folder_parent(t);
    if (!in_list(store.folders, t)) return std::unexpected(CoreError::FolderNotFound(t));
    // Placing a folder before or after itself changes nothing.
    if (target.kind != Kind::Into && t == path) return path;
    // Refuses t equal to path for Into and any t inside the moved subtree.
    if (path_is_within(t, path)) return std::unexpected(CoreError::FolderIntoItself());
    auto old_parent = folder_parent(path);
    if (target.kind == Kind::Into && old_parent == t) return path;
    // Same parent: only the order changes, and no path is rewritten.
    if (old_parent == new_parent) {
        if (auto placed = place_folder_beside(store, path, t, target.kind == Kind::After); !placed)
            return std::unexpected(placed.error());
        return path;
    }

    std::string new_path = new_parent ? *new_parent + "/" + std::string(last_name(path)) : std::string(last_name(path));
    std::size_t deepest = 0;
    for (const auto& f : store.folders)
        if (path_is_within(f, path)) deepest = std::max(deepest, folder_depth(f));
    // Depth after the move is the deepest depth minus the old path's slashes plus the new path's.
    // Example: A with deepest A/b/c (depth 3) moved into X gives 3 − 0 + 1 = 4, refused.
    if (deepest - slash_count(path) + slash_count(new_path) > 3) return std::unexpected(CoreError::FolderTooDeep());
    if (in_list(store.folders, new_path)) return std::unexpected(CoreError::FolderExists(new_path));

    auto after = relocation_after_save(store, path, new_path);
    if (!after) return std::unexpected(after.error());

    auto relocate = [&] {
        // The subtree is cut before the insertion index is found, because removing it shifts the
        // entries behind it.
        auto subtree = subtree_paths(store.folders, path);
        remove_subtree(store.folders, path);
        // Before inserts at t; After and Into insert behind the last entry within t. t is still
        // listed because it lies outside the cut subtree.
        std::size_t at = target.kind == Kind::Before ? index_of(store.folders, t) : after_subtree(store.folders, t);
        relocate_paths(subtree, path, new_path);
        store.folders.insert(store.folders.begin() + static_cast<std::ptrdiff_t>(at), subtree.begin(), subtree.end());
        relocate_references(store, path, new_path);
    };
    if (auto done = store::change_inventory(store, relocate, *after); !done) return std::unexpected(done.error());
    return new_path;
}

CoreResult<> place_folder_beside(Store& store, const std::string& path, const std::string& sibling, bool after) {
    if (!in_list(store.folders, path)) return std::unexpected(CoreError::FolderNotFound(path));
    if (!in_list(store.folders, sibling)) return std::unexpected(CoreError::FolderNotFound(sibling));
    // The same folder or folders with different parents return success without a change.
    if (path == sibling || folder_parent(path) != folder_parent(sibling)) return {};

    return store::change_inventory(store, [&] {
        auto subtree = subtree_paths(store.folders, path);
        remove_subtree(store.folders, path);
        // As in move_folder, the index is taken after the cut; after places the block behind the
        // sibling's whole subtree.
        std::size_t at = after ? after_subtree(store.folders, sibling) : index_of(store.folders, sibling);
        store.folders.insert(store.folders.begin() + static_cast<std::ptrdiff_t>(at), subtree.begin(), subtree.end());
    });
}

CoreResult<> reorder_folder(Store& store, const std::string& path, std::int8_t direction) {
    if (!in_list(store.folders, path)) return std::unexpected(CoreError::FolderNotFound(path));
    // Only the sign of direction matters.
    if (direction == 0) return {};
    auto siblings = sibling_folders(store.folders, path);
    auto it = std::find(siblings.begin(), siblings.end(), path);
    if (it == siblings.end()) invariant_failed("Ordner vorhanden");
    auto k = static_cast<std::size_t>(it - siblings.begin());
    // At either end of the siblings the call succeeds without a change.
    if (direction < 0 && k == 0) return {};
    if (direction > 0 && k + 1 >= siblings.size()) return {};
    // Example: siblings [A, B, C], B with direction −1 picks A and goes before it; +1 picks C and
    // goes behind C's subtree.
    const std::string& neighbour = siblings[direction < 0 ? k - 1 : k + 1];
    return place_folder_beside(store, path, neighbour, direction > 0);
}

std::string relocation_target(const Store& store, std::string_view path) {
    // The connections of a deleted subfolder go to its parent.
    if (auto parent = folder_parent(path)) return *parent;
    // For a top-level folder, the first other top-level folder in list order; with none, the fixed
    // name "Server".
    for (const auto& f : store.folders)
        if (f != path && f.find('/') == std::string::npos) return f;
    return "Server";
}

CoreResult<FolderDeletion> delete_folder(Store& store, const std::string& path) {
    if (!in_list(store.folders, path)) return std::unexpected(CoreError::FolderNotFound(path));
    FolderDeletion result;
    result.removed = subtree_paths(store.folders, path);
    auto after = store::AfterSave::with_settings();
    // relocate_path with the same prefix leaves keys unchanged; only the references are kept, to
    // be released after the save.
    for (auto& r : config_refs_within(store.folder_configs, path, path)) after.released.push_back(std::move(r.reference));
    if (!after.released.empty() && !vault::is_open(store.vault)) return std::unexpected(CoreError::VaultLocked());
    // Chosen before the removal, while the list still holds the deleted subtree.
    result.target = relocation_target(store, path);

    auto remove = [&] {
        remove_subtree(store.folders, path);
        // The configurations of the whole subtree go; their references were listed above.
        std::erase_if(store.folder_configs, [&](const auto& entry) { return path_is_within(entry.first, path); });
        remove_subtree(store.settings.collapsed_folders, path);
        remove_subtree(store.settings.prefs_collapsed_folders, path);
        for (auto& c : store.connections) {
            if (!path_is_within(c.group, path)) continue;
            // Each connection of the subtree moves to the target and is counted in result.moved.
            c.group = result.target;
            ++result.moved;
        }
        ensure_folder_path(store.folders, result.target);
    };
    if (auto done = store::change_inventory(store, remove, after); !done) return std::unexpected(done.error());
    return result;
}

}  // namespace folders

namespace store {

void set_folder_collapsed(Store& store, const std::string& path, bool collapsed) {
    auto& list = store.settings.collapsed_folders;
    // Erasing first keeps the path at most once in the list; collapsing appends it at the end.
    std::erase(list, path);
    if (collapsed) list.push_back(path);
}

}  // namespace store
