#pragma once
// What the start-up lock window and the main window's lock page both show:
// an icon, the title "Travena gesperrt", a hint, the password entry with its
// peek icon and the hidden error label; and how both answer a failed unlock.
// Each surface adds its own buttons, margins and widget names.

#include <gtk/gtk.h>

#include <string_view>

namespace ui {

struct LockBodyLook {
    const char* icon_name;  // drawn at 72 px
    const char* hint;
    // The page's longer hint wraps and is centred; the window's short one
    // stays on one line.
    bool hint_wraps;
};

struct LockBody {
    GtkWidget* box;  // vertical, centred both ways, 380 px wide
    GtkWidget* entry;
    GtkWidget* error_label;
};

LockBody build_lock_body(const LockBodyLook& look);

// Shows the reason in the error label and selects the typed text with the
// focus in the entry, so that the next attempt replaces it. Either widget
// may be gone already.
void show_unlock_failure(GtkWidget* error_label, GtkWidget* entry, std::string_view reason);

}  // namespace ui
