#pragma once
// The questions of two answers, closed by the one closing rule.

#include "ui/compat/dialog.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace dialogs {

// A question of two answers. `dismiss` comes first and is what closing the
// question answers; `act` is shown with `appearance`; `default_response` is
// the id of one of them.
struct Question {
    struct Answer {
        const char* id;
        std::string_view label;
    };
    const char* name;  // the widget name
    std::string_view heading;
    std::string_view body;
    Answer dismiss;
    Answer act;
    compat::ResponseAppearance appearance;
    const char* default_response;
};
// Presents the question on `parent`'s window with the closing rule above;
// `on_response` hears the response id (null for none) before the question
// starts to close.
TravenaAlertDialog* ask(GtkWidget* parent, const Question& question, std::function<void(const char*)> on_response);
// The deletion question: "Abbrechen", the default and what closing answers,
// and a destructive "Löschen" with the response id "delete".
TravenaAlertDialog* ask_delete(GtkWidget* parent, const char* name, std::string_view heading, std::string_view body,
                               std::function<void(const char*)> on_response);

}  // namespace dialogs
