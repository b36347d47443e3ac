#pragma once
// The page of saved SSH users.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs::users {

AdwPreferencesPage* build_users_page(const app::StatePtr& state);

}  // namespace prefs::users
