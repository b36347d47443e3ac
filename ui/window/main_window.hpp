#pragma once
// The main window: header bar, configuration banner, sidebar, tab area with
// tab bar, optional right tab list, status bar, toasts and the in-window lock
// page over everything; its chrome follows the settings and the state events.
// Building it wires every part of the window together, so nothing inside
// the window includes this header.

#include "ui/app/state.hpp"
#include "ui/window/applock.hpp"
#include "ui/window/chrome.hpp"
#include "ui/window/main_window_record.hpp"

#include <gtk/gtk.h>

namespace window {

WindowPtr build_main_window(GtkApplication* application, const app::StatePtr& state);
void present_main_window(const WindowPtr& window, bool smoke);
// Hangs up the sessions, then saves the settings; the close goes on.
void on_close_request(const WindowPtr& window);
void on_state_event(const WindowPtr& window, app::StateEvent event);

}  // namespace window
