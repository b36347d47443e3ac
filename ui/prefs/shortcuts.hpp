#pragma once
// The shortcut texts with their key recorder.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs::shortcuts {

AdwPreferencesPage* build_shortcuts_page(const app::StatePtr& state);

}  // namespace prefs::shortcuts
