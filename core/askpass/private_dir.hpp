#pragma once
// The broker's socket lives in a directory that only its user can enter; these
// are the rules for making that directory and for clearing away the ones that
// crashed instances left behind.

#include "core/error.hpp"

#include <filesystem>
#include <string>

namespace askpass {

// Creates runtime_dir/name with mode 0700 and returns its path. An existing
// directory of the same name owned by this user is replaced; anything else
// there, or a result that is not exactly 0700 and ours (a restrictive umask),
// gives PasswordLoginUnavailable.
CoreResult<std::filesystem::path> create_private_dir(const std::filesystem::path& runtime_dir,
                                                     const std::string& name);

// Removes every "travena-<pid>" and "travena-<pid>-<n>" directory of this
// user below runtime_dir whose process no longer exists. Errors are ignored.
void remove_stale_dirs(const std::filesystem::path& runtime_dir);

}  // namespace askpass
