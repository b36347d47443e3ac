#pragma once
// The frame of the editing dialogs: title, "Abbrechen" and OK, an error
// strip and scrolled content; the error label; focus after presenting.

#include "ui/compat/dialog.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace dialogs {

struct DialogFrame {
    TravenaDialog* dialog;
    GtkButton* ok;
};

// The dialog is not presented; the caller connects its save handler to the
// OK button and presents the dialog on its parent.
DialogFrame dialog_frame(std::string_view title, std::string_view ok_text, GtkWidget* content, int width,
                         GtkLabel* error_label);
// A hidden, wrapping error label with that widget name.
GtkLabel* error_label(const char* name);
void show_error_label(GtkLabel* label, std::string_view text);
// Hides the label and empties it, before a new attempt.
void clear_error_label(GtkLabel* label);

// Gives the widget the keyboard focus on the next idle pass, if it still
// exists.
void focus_later(GtkWidget* widget);

}  // namespace dialogs
