#pragma once
// The about page: the application's icon, name, version and description,
// and who made it with what. Static: it reads no settings.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs {

inline constexpr const char* ABOUT_VERSION = "Version 1.4.5";

AdwPreferencesPage* build_about_page(const app::StatePtr& state);

}  // namespace prefs
