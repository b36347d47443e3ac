#pragma once
// The page of saved SSH users: the default user name, and one row per saved
// user with its password and key badges, edit and delete.

#include "ui/app/state.hpp"

#include <adwaita.h>

#include <string>

struct SshUser;

namespace prefs::users {

AdwPreferencesPage* build_users_page(const app::StatePtr& state);

// The row's subtitle: where the password is, then the default key.
std::string user_badges(const SshUser& user);

// Asks before deleting; the deletion goes through the vault gate when the
// user's password is in the locked vault.
void confirm_delete_user(GtkWindow* parent, const app::StatePtr& state, std::string name);
void delete_user(GtkWindow* parent, const app::StatePtr& state, const std::string& name);

}  // namespace prefs::users
