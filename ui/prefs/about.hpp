#pragma once
// The about page.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs {

AdwPreferencesPage* build_about_page(const app::StatePtr& state);

}  // namespace prefs
