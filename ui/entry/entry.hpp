#pragma once
// The desktop application's start: smoke switch, portal probe with one
// restart, the embedded resource bundle, the optionally forced toolkit theme,
// and the libadwaita application whose activation opens the store, builds
// the application state and shows the start-up lock window or the main
// window. The askpass switch comes before all this, in main().

#include "ui/app/identity.hpp"
#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <filesystem>

namespace app {

inline constexpr int PORTAL_WAIT_MS = 1500;
inline constexpr int PORTAL_CALL_TIMEOUT_MS = 3000;

// Runs the application and returns its exit status. Never returns after a
// successful restart.
int run(int argc, char** argv);

// Whether one argument equals "--smoke" exactly.
bool smoke_requested(int argc, char** argv);

// The probe's answer: false only when the portal's Settings.Read timed out.
bool portal_probe();
// Probes on a thread of its own and waits up to 1.5 s; on a time-out or a
// late answer restarts the process with ADW_DISABLE_PORTAL=1.
void probe_portal_and_restart(char** argv);

// Registers the embedded bundle; a broken bundle ends the process.
void register_resources();

// With TRAVENA_FORCED_GTK_THEME present, switches GTK to its stock theme when
// GTK can be initialised; always removes that variable.
void force_toolkit_theme_if_asked();

// A fresh private directory for a smoke run, created exclusively (0700);
// empty on failure.
std::filesystem::path make_smoke_dir();

void show_main_or_lock(GtkApplication* application, const StatePtr& state, bool smoke);

}  // namespace app
