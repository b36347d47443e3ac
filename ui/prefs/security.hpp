#pragma once
// The vault, the master password, auto-lock and the start password.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs {

AdwPreferencesPage* build_security_page(const app::StatePtr& state);

}  // namespace prefs
