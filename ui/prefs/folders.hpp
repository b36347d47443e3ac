#pragma once
// The page of folders and relays, with the JSON export and import.

#include "ui/app/state.hpp"

#include <adwaita.h>

#include <string>

namespace prefs::folders {

AdwPreferencesPage* build_folders_page(const app::StatePtr& state);

// One place up (direction -1) or down (+1) among the folder's siblings; a
// failure shows as a toast on `window`.
void move_folder(GtkWindow* window, const app::StatePtr& state, const std::string& folder, int direction);
// One place up or down among the relays of the relay's folder; goes through
// the vault gate when the move needs the locked vault.
void move_relay(GtkWindow* window, const app::StatePtr& state, const std::string& relay_id, bool up);

}  // namespace prefs::folders
