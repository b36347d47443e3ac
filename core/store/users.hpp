#pragma once
// Saved SSH users and folder credentials: the shared records from which
// relays inherit a user, a password and a default key.

#include "core/error.hpp"
#include "core/model/password_change.hpp"
#include "core/store/store.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace store {

// Adds or updates the saved user of the trimmed name; the key path is kept as
// given.
CoreResult<> save_user(Store& store, std::string_view name, const PasswordChange& password,
                       const std::string& default_key_path);
// A new password for an existing saved user; InvalidUser with the trimmed name
// when there is none (no user is created).
CoreResult<> set_user_password(Store& store, std::string_view name, const SecretString& password);
// A name no saved user has is a success that saves nothing. Relays and folders
// that name the user keep the name.
CoreResult<> delete_user(Store& store, std::string_view name);
// Folder configurations and relays whose own trimmed user is the trimmed name.
std::size_t user_usage_count(const Store& store, std::string_view name);

// Sets the user and password of a folder in the folder list.
CoreResult<> save_folder_config(Store& store, const std::string& folder, std::string_view user,
                                const PasswordChange& password);

}  // namespace store
