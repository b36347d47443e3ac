/*
 * Asks whether to open another terminal for a relay that is already open in a tab, and turns the
 * question's response id into the caller's yes/no answer. The answer sits in a shared cell that
 * the response handler takes from, so the callback runs at most once.
 */
#include "ui/dialogs/duplicate.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/question.hpp"
#include "ui/gobj.hpp"

#include "base/text.hpp"

#include <utility>

namespace dialogs::duplicate {

void ask_open_duplicate(GtkWindow* parent, std::string relay_name, std::function<void(bool)> answer) {
    const std::string body = "„" + bidi_isolate(relay_name) +
                             "“ ist bereits in einem Tab geöffnet. "
                             "Soll ein weiteres Terminal für dieses Relais starten?";
    // The cell, not the bare callback, is captured so that a second response finds it empty.
    auto cell = std::make_shared<ui::Cell<std::function<void(bool)>>>(std::move(answer));
    ask(GTK_WIDGET(parent),
        {.name = "duplicate-dialog",
         .heading = "Relais bereits geöffnet",
         .body = body,
         .dismiss = {"no", "Zum Tab wechseln"},
         .act = {"yes", "Weiteres Terminal"},
         .appearance = compat::ResponseAppearance::Suggested,
         .default_response = "yes"},
        [cell](const char* response) { on_duplicate_response(response, cell); });
}

void on_duplicate_response(const char* response, const AnswerCell& answer) {
    auto callback = answer->take();
    if (!callback) return;
    // Only "yes" yields false (start another terminal). "no", a null id from closing the question,
    // or any other id yields true, which means switch to the open tab.
    callback(!(response && std::string_view(response) == "yes"));
}

}  // namespace dialogs::duplicate
