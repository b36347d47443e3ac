#pragma once
// The terminal's look: fonts, spacing, cursor, opacity, focus styling and themes.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs::design {

AdwPreferencesPage* build_design_page(const app::StatePtr& state);

}  // namespace prefs::design
