#pragma once
// The folder dialogs: new folder (top level or below a parent), rename, and
// the delete confirmation.

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace dialogs::folder {

void open_new_folder_dialog(GtkWindow* parent, const app::StatePtr& state, std::optional<std::string> parent_folder);
void open_rename_folder_dialog(GtkWindow* parent, const app::StatePtr& state, std::string folder);
void confirm_delete_folder(GtkWindow* parent, const app::StatePtr& state, std::string folder);

// Whether `path` is `folder` or lies below it ("Server/Web2" is not below
// "Server/Web").
bool is_folder_or_subfolder(std::string_view path, std::string_view folder);

}  // namespace dialogs::folder
