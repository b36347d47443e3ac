#include "ui/dialogs/duplicate.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/gobj.hpp"

#include <utility>

namespace dialogs::duplicate {

void ask_open_duplicate(GtkWindow* parent, std::string relay_name, std::function<void(bool)> answer) {
    const std::string body = "„" + relay_name +
                             "“ ist bereits in einem Tab geöffnet. "
                             "Soll ein weiteres Terminal für dieses Relais starten?";
    TravenaAlertDialog* alert = compat::alert_new("Relais bereits geöffnet", body);
    gtk_widget_set_name(GTK_WIDGET(alert), "duplicate-dialog");
    compat::alert_add_response(alert, "no", "Zum Tab wechseln");
    compat::alert_add_response(alert, "yes", "Weiteres Terminal");
    compat::alert_set_response_appearance(alert, "yes", compat::ResponseAppearance::Suggested);
    compat::alert_set_default_response(alert, "yes");
    compat::alert_set_close_response(alert, "no");

    auto cell = std::make_shared<ui::Cell<std::function<void(bool)>>>(std::move(answer));
    // Connected before the closing rule, so the chosen action runs before
    // the question starts to close. The cell goes with the connection, so a
    // question destroyed unanswered drops the answer unrun.
    gobj::connect(alert, "response",
                  [cell](AdwMessageDialog*, const char* response) { on_duplicate_response(response, cell); });
    connect_alert_closing(alert);
    compat::dialog_present(GTK_WINDOW(alert), GTK_WIDGET(parent));
}

void on_duplicate_response(const char* response, const AnswerCell& answer) {
    auto callback = answer->take();
    if (!callback) return;
    callback(!(response && std::string_view(response) == "yes"));
}

}  // namespace dialogs::duplicate
