#pragma once
// The one preferences window: which is open and for which window, where its
// pages' toasts go, and its closing, which keeps its size.

#include "ui/app/state.hpp"

#include <adwaita.h>

#include <string_view>

namespace prefs {

void register_prefs_window(AdwPreferencesWindow* window);
// The open preferences window when it is `window` or transient for it, else
// null; a window that has started to close counts as closed.
AdwPreferencesWindow* prefs_window_for(GtkWindow* window);
// Shows a toast in the open preferences window `widget` is in; a window that
// is closing would swallow it, so then, and outside one, it becomes a user
// message, which the main window shows.
void show_prefs_toast(GtkWidget* widget, app::AppState& state, std::string_view text);
// Below this the pages' rows no longer fit: the preferences window never
// opens smaller, and a smaller size is never remembered.
inline constexpr int PREFS_MIN_WIDTH = 360;
inline constexpr int PREFS_MIN_HEIGHT = 300;
// Remembers `window`'s size when it is usable and writes settings.json at
// once, since the delayed save may never run once the window is gone.
void store_prefs_size(GtkWindow* window, app::AppState& state);
// Stores a usable size, saves the settings and destroys the window.
void close_preferences(app::AppState& state);

}  // namespace prefs
