#pragma once
// The preferences window with its six pages. The pages build on rows.hpp
// and registry.hpp, never on this header, so only prefs.cpp assembles them.

#include "ui/app/state.hpp"

#include <adwaita.h>

#include <cstdint>

namespace prefs {

enum class PrefsPage : std::uint8_t {
    Folders = 0,
    Users = 1,
    Security = 2,
    Design = 3,
    Shortcuts = 4,
    About = 5,
};

// Opens the window for `parent` on `page`, or switches the open one there.
void open_preferences(GtkWindow* parent, const app::StatePtr& state, PrefsPage page);
AdwPreferencesPage* build_preferences_page(PrefsPage page, const app::StatePtr& state);

}  // namespace prefs
