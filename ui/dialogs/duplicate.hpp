#pragma once
// The question shown when a relay to be opened is already open in a tab:
// switch to that tab or start another terminal.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/cell.hpp"

namespace dialogs::duplicate {

// Holds the caller's answer until the first response; runs it at most once.
using AnswerCell = std::shared_ptr<ui::Cell<std::function<void(bool switch_to_tab)>>>;

void ask_open_duplicate(GtkWindow* parent, std::string relay_name, std::function<void(bool switch_to_tab)> answer);
void on_duplicate_response(const char* response, const AnswerCell& answer);

}  // namespace dialogs::duplicate
