#pragma once
// The relay dialog: a new relay in a folder, or an existing one edited or
// duplicated.

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <string>
#include <variant>

namespace dialogs::connection {

struct NewRelay {
    std::string folder;
};
struct EditRelay {
    std::string relay_id;
};
struct DuplicateRelay {
    std::string relay_id;
};
// Tags 0, 1 and 2 in this order.
using ConnectionDialogMode = std::variant<NewRelay, EditRelay, DuplicateRelay>;

void open_connection_dialog(GtkWindow* parent, const app::StatePtr& state, ConnectionDialogMode mode);

}  // namespace dialogs::connection
