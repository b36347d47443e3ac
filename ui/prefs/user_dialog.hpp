#pragma once
// The SSH user dialog: a saved user created, or one edited (its password and
// default key; the name is fixed once saved).

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace prefs::users {

// Edit mode when a saved user has exactly `name`, new mode otherwise (also
// for a name whose user was deleted meanwhile).
void open_user_dialog(GtkWindow* parent, const app::StatePtr& state, std::optional<std::string> name);

// Why a new user of this name is refused: a user of the name exists, and
// saving would overwrite that user's key and password unseen.
std::string msg_user_exists(std::string_view name);

}  // namespace prefs::users
