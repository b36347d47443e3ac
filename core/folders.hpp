#pragma once
// The folder tree: path rules, and the operations that add, rename, move,
// reorder and delete folders while keeping every text that names a folder in
// step (folder list, relay folders, folder credentials with their vault
// entries, and both collapsed lists of the settings).
//
// A folder path is the folder names from the top down joined by "/"; paths
// are compared byte for byte.

#include "core/error.hpp"
#include "core/store/store.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The trimmed name, or EmptyFolderName, or SlashInFolderName with the trimmed
// name.
CoreResult<std::string> check_folder_name(std::string_view name);
// The number of "/" plus one; at most 3 for a folder the store accepts.
std::size_t folder_depth(std::string_view path);
// True when `path` is `folder` or lies below it: A/B lies within A, AB does not.
bool path_is_within(std::string_view path, std::string_view folder);
// The text before the last "/"; none for a top-level folder.
std::optional<std::string> folder_parent(std::string_view path);
// Moves a path from below `old_prefix` to below `new_prefix`; a path outside
// `old_prefix` comes back unchanged.
std::string relocate_path(std::string_view path, std::string_view old_prefix, std::string_view new_prefix);
void relocate_paths(std::vector<std::string>& paths, std::string_view old_prefix, std::string_view new_prefix);

struct FolderMoveTarget {
    enum class Kind : std::uint8_t {
        Into,    // last child of `folder`
        Before,  // sibling of `folder`, right before it
        After,   // sibling of `folder`, right after its subtree
    };
    Kind kind;
    std::string folder;
};

struct FolderDeletion {
    std::vector<std::string> removed;  // the folder and its sub-folders, in former list order
    std::string target;                // the folder that took over their relays
    std::size_t moved = 0;             // relays moved to `target`
};

namespace folders {

// Each returns the new folder's path, or the folder's path after the change.
CoreResult<std::string> add_folder(Store& store, const std::optional<std::string>& parent, std::string_view name);
CoreResult<std::string> rename_folder(Store& store, const std::string& path, std::string_view new_name);
CoreResult<std::string> move_folder(Store& store, const std::string& path, const FolderMoveTarget& target);

// Puts a folder with its subtree right before `sibling`, or right after the
// sibling's subtree; folders with different parents stay where they are.
CoreResult<> place_folder_beside(Store& store, const std::string& path, const std::string& sibling, bool after);
// One place up among its siblings for a negative direction, down for a
// positive one.
CoreResult<> reorder_folder(Store& store, const std::string& path, std::int8_t direction);

// The folder that takes over the relays of `path` when it is deleted: its
// parent, else the first other top-level folder, else "Server".
std::string relocation_target(const Store& store, std::string_view path);
CoreResult<FolderDeletion> delete_folder(Store& store, const std::string& path);

}  // namespace folders

namespace store {
// Records the sidebar's expander state in the settings; saves nothing.
void set_folder_collapsed(Store& store, const std::string& path, bool collapsed);
}  // namespace store
