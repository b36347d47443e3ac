#include "ui/dialogs/folder.hpp"

// Placeholders until the dialogs exist: nothing opens and nothing changes.
void dialogs::folder::open_new_folder_dialog(GtkWindow*, const app::StatePtr&, std::optional<std::string>) {}
void dialogs::folder::open_rename_folder_dialog(GtkWindow*, const app::StatePtr&, std::string) {}
void dialogs::folder::confirm_delete_folder(GtkWindow*, const app::StatePtr&, std::string) {}

bool dialogs::folder::is_folder_or_subfolder(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}
