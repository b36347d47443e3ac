#pragma once
// File, font and colour choosers for GTK 4.8, which lacks GtkFileDialog,
// GtkFontDialog(Button) and GtkColorDialog(Button) (4.10).

#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace compat {

// How a file dialog ended without a file: the user dismissed it, or it failed.
struct FileDialogError {
    bool dismissed = true;
    std::string message;
};
using FileDialogResult = std::expected<gobj::Ref<GFile>, FileDialogError>;

// The settings of one file dialog; open() and save() show it asynchronously
// on the main context and call the completion exactly once.
struct FileDialog {
    std::string title;
    std::string accept_label;  // empty: the toolkit's own label
    std::string initial_name;  // save only
    std::optional<std::filesystem::path> initial_folder;
    std::vector<gobj::Ref<GtkFileFilter>> filters;
    gobj::Ref<GtkFileFilter> default_filter;

    void open(GtkWindow* parent, std::function<void(FileDialogResult)> done) const;
    void save(GtkWindow* parent, std::function<void(FileDialogResult)> done) const;
};

// A button that opens a font chooser; "font-desc" and its notify as on
// GtkFontDialogButton.
GtkWidget* font_dialog_button_new();
// Only the family is chosen (GTK_FONT_LEVEL_FAMILY).
void font_button_set_family_level(GtkWidget* button);
struct FontDescDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDesc = std::unique_ptr<PangoFontDescription, FontDescDeleter>;
FontDesc font_button_get_font_desc(GtkWidget* button);
void font_button_set_font_desc(GtkWidget* button, const PangoFontDescription* desc);

// A button that opens a colour chooser with alpha, as GtkColorDialog's
// defaults; "rgba" and its notify as on GtkColorDialogButton.
GtkWidget* color_dialog_button_new();
GdkRGBA color_button_get_rgba(GtkWidget* button);
void color_button_set_rgba(GtkWidget* button, const GdkRGBA& rgba);

}  // namespace compat
