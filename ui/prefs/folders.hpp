#pragma once
// The page of folders and relays, with the JSON export and import.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs::folders {

AdwPreferencesPage* build_folders_page(const app::StatePtr& state);

}  // namespace prefs::folders
