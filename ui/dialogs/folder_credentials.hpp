#pragma once
// The folder credentials dialog: the SSH user and the vault password that
// every relay and sub-folder below a folder inherits when it has none of its
// own.

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace dialogs::folder {

void open_folder_credentials_dialog(GtkWindow* parent, const app::StatePtr& state, std::string folder);

// The picker's first item, which stands for no user of the folder's own: the
// user the folder would inherit from above it.
std::string inherited_user_label(const Store& store, std::string_view folder);

}  // namespace dialogs::folder
