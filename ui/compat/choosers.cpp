/*
 * Backs the file dialog settings with GtkFileChooserNative and the font and colour buttons with
 * GtkFontButton and GtkColorButton. A file dialog is built, shown modal and then held only by its
 * own response handler, which turns the response into a file or an error, calls the completion and
 * destroys the dialog. The button helpers are thin wrappers over the chooser interfaces these
 * buttons implement.
 */
#include "ui/compat/choosers.hpp"

namespace compat {

namespace {

void run_file_dialog(const FileDialog& d, GtkWindow* parent, GtkFileChooserAction action,
                     std::function<void(FileDialogResult)> done) {
    // An empty label passes null, which leaves the accept button with the toolkit's own text.
    const char* accept = d.accept_label.empty() ? nullptr : d.accept_label.c_str();
    auto native = gobj::Ref<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(d.title.c_str(), parent, action, accept, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(native.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
    if (d.initial_folder) {
        auto folder = gobj::Ref<GFile>::adopt(g_file_new_for_path(d.initial_folder->c_str()));
        gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !d.initial_name.empty())
        gtk_file_chooser_set_current_name(chooser, d.initial_name.c_str());
    for (const auto& f : d.filters) gtk_file_chooser_add_filter(chooser, f.get());
    if (d.default_filter) gtk_file_chooser_set_filter(chooser, d.default_filter.get());

    // The native dialog keeps itself alive through its own handler until the
    // response; the handler then lets go of it.
    auto keep = std::make_shared<gobj::Ref<GtkFileChooserNative>>(native);
    // Guards the handler, so a response arriving after the first cannot call the completion again.
    auto finished = std::make_shared<bool>(false);
    gobj::connect(native.get(), "response", [keep, finished, done = std::move(done)](GtkNativeDialog* dialog, int response) {
        if (*finished) return;
        *finished = true;
        // Any response other than accept, such as cancel or closing the window, ends as the
        // default error, which counts as dismissed and has no message.
        FileDialogResult result = std::unexpected(FileDialogError{});
        if (response == GTK_RESPONSE_ACCEPT) {
            auto file = gobj::Ref<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            if (file) result = std::move(file);
            else result = std::unexpected(FileDialogError{false, "Keine Datei gewählt"});
        }
        // Moving the reference out of the shared slot ends the dialog's hold on itself, while this
        // local keeps it alive until the completion and destroy have returned.
        auto self = std::move(*keep);
        done(std::move(result));
        gtk_native_dialog_destroy(dialog);
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native.get()));
}

}  // namespace

void FileDialog::open(GtkWindow* parent, std::function<void(FileDialogResult)> done) const {
    run_file_dialog(*this, parent, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(done));
}

void FileDialog::save(GtkWindow* parent, std::function<void(FileDialogResult)> done) const {
    run_file_dialog(*this, parent, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(done));
}

GtkWidget* font_dialog_button_new() {
    GtkWidget* button = gtk_font_button_new();
    gtk_font_button_set_modal(GTK_FONT_BUTTON(button), TRUE);
    return button;
}

void font_button_set_family_level(GtkWidget* button) {
    gtk_font_chooser_set_level(GTK_FONT_CHOOSER(button), GTK_FONT_CHOOSER_LEVEL_FAMILY);
}

FontDesc font_button_get_font_desc(GtkWidget* button) {
    // The chooser hands back a new copy of the description, which FontDesc owns and frees.
    return FontDesc(gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(button)));
}

void font_button_set_font_desc(GtkWidget* button, const PangoFontDescription* desc) {
    gtk_font_chooser_set_font_desc(GTK_FONT_CHOOSER(button), desc);
}

GtkWidget* color_dialog_button_new() {
    GtkWidget* button = gtk_color_button_new();
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(button), TRUE);
    gtk_color_button_set_modal(GTK_COLOR_BUTTON(button), TRUE);
    return button;
}

GdkRGBA color_button_get_rgba(GtkWidget* button) {
    GdkRGBA rgba{};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(button), &rgba);
    return rgba;
}

void color_button_set_rgba(GtkWidget* button, const GdkRGBA& rgba) {
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &rgba);
}

}  // namespace compat
