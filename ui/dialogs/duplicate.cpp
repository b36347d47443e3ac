#include "ui/dialogs/duplicate.hpp"

// Placeholder until the question exists: the answer is dropped unrun, as for
// a question that was dismissed without a response.
void dialogs::duplicate::ask_open_duplicate(GtkWindow*, std::string, std::function<void(bool)>) {}

// Placeholder: there is no question to answer yet.
void dialogs::duplicate::on_duplicate_response(const char*, const AnswerCell&) {}
