#include "ui/dialogs/connection.hpp"

// Placeholder until the dialog exists: nothing opens and nothing changes.
void dialogs::connection::open_connection_dialog(GtkWindow*, const app::StatePtr&, ConnectionDialogMode) {}
