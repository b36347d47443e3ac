#include "ui/dialogs/question.hpp"

#include "ui/dialogs/closing.hpp"
#include "ui/gobj.hpp"

#include <utility>

namespace dialogs {

TravenaAlertDialog* ask(GtkWidget* parent, const Question& question, std::function<void(const char*)> on_response) {
    TravenaAlertDialog* alert = compat::alert_new(question.heading, question.body);
    gtk_widget_set_name(GTK_WIDGET(alert), question.name);
    compat::alert_add_response(alert, question.dismiss.id, question.dismiss.label);
    compat::alert_add_response(alert, question.act.id, question.act.label);
    compat::alert_set_response_appearance(alert, question.act.id, question.appearance);
    compat::alert_set_default_response(alert, question.default_response);
    compat::alert_set_close_response(alert, question.dismiss.id);
    // Connected before the closing rule, so the answer is acted on before the
    // question starts to close. The handler goes with the connection, so a
    // question destroyed unanswered drops whatever it holds unrun.
    gobj::connect(alert, "response", [on_response = std::move(on_response)](AdwMessageDialog*, const char* response) {
        on_response(response);
    });
    connect_alert_closing(alert);
    compat::dialog_present(GTK_WINDOW(alert), parent);
    return alert;
}

TravenaAlertDialog* ask_delete(GtkWidget* parent, const char* name, std::string_view heading, std::string_view body,
                               std::function<void(const char*)> on_response) {
    return ask(parent,
               {.name = name,
                .heading = heading,
                .body = body,
                .dismiss = {"cancel", "Abbrechen"},
                .act = {"delete", "Löschen"},
                .appearance = compat::ResponseAppearance::Destructive,
                .default_response = "cancel"},
               std::move(on_response));
}

}  // namespace dialogs
