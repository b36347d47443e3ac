/*
 * Connects OK and Enter to one shared submit handler, and runs a cell's current save action on
 * request.
 */
#include "ui/dialogs/dialog_state.hpp"

#include <adwaita.h>

namespace dialogs {

void connect_submit(const DialogFrame& frame, std::initializer_list<AdwEntryRow*> rows, std::function<void()> submit) {
    // One heap copy serves every connection, so the handler lives as long as any of them does.
    auto shared = std::make_shared<std::function<void()>>(std::move(submit));
    gobj::connect(frame.ok, "clicked", [shared](GtkButton*) { (*shared)(); });
    for (AdwEntryRow* row : rows) gobj::connect(row, "entry-activated", [shared](AdwEntryRow*) { (*shared)(); });
}

void submit_on_enter(const SaveActionCell& cell) {
    SaveAction action = cell->get();
    if (action && *action) (*action)();
}

}  // namespace dialogs
