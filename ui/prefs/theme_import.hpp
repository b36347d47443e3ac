#pragma once
// The design page's theme buttons for files: importing a theme from a file the
// user picks, deleting the active file theme, and the shared step that takes
// a theme text into the theme set and makes it the active theme (the web
// download ends in it too).

#include "ui/app/state.hpp"
#include "ui/compat/choosers.hpp"
#include "ui/compat/dialog.hpp"

#include <adwaita.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace prefs::design {

// The name of an imported theme whose text and source name none: "Imported
// Theme".
std::string_view default_import_name();

// Opens the file dialog on the button's window.
void on_theme_file_clicked(GtkButton* button, const app::StatePtr& state);
// The file dialog's completion: reads the picked file (a regular file of at
// most 1 MiB, UTF-8) and imports it.
void on_theme_file_chosen(GtkWidget* button, GtkWindow* window, const app::StatePtr& state,
                          compat::FileDialogResult result);
// The file's name without its last extension, made valid UTF-8; "Imported
// Theme" when the path has no file name.
std::string fallback_name_for_file(const std::filesystem::path& path);

// Imports the text and tells the user on the widget's window; true on success.
bool import_and_report(GtkWidget* widget, const app::StatePtr& state, std::string_view text,
                       std::string_view fallback_name);
// The imported theme's name, or the error's display text.
std::expected<std::string, std::string> add_imported_theme(const app::StatePtr& state, std::string_view text,
                                                           std::string_view fallback_name);

void on_theme_delete_clicked(GtkButton* button, const app::StatePtr& state);
// Asks whether to delete the theme named in `theme_name` at the time of the
// call; returns the question (owned by the toolkit).
TravenaAlertDialog* confirm_theme_delete(GtkWidget* button, GtkWindow* window, const app::StatePtr& state);
void on_theme_delete_response(const std::string& theme_name, const app::StatePtr& state, GtkWidget* button,
                              std::string_view response);

}  // namespace prefs::design
