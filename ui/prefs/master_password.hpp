#pragma once
// The two dialogs of the security page that open the vault themselves: the
// master-password change and the move of plaintext passwords into the vault.

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

namespace prefs {

void build_change_master_dialog(GtkWindow* parent, const app::StatePtr& state);
// Creates the vault when none exists.
void build_migrate_dialog(GtkWindow* parent, const app::StatePtr& state);

}  // namespace prefs
