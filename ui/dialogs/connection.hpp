#pragma once
// The relay dialog: a new relay in a folder, or an existing one edited or
// duplicated.

#include "ui/app/state.hpp"
#include "ui/compat/choosers.hpp"
#include "ui/dialogs/pwfield.hpp"

#include "core/error.hpp"

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

typedef struct _AdwEntryRow AdwEntryRow;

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

// Builds and presents the dialog; an unknown relay id gives the message
// "Relais nicht gefunden" and no dialog.
void open_connection_dialog(GtkWindow* parent, const app::StatePtr& state, ConnectionDialogMode mode);

// A folder in the folder combo: a top-level path as it is, a deeper one
// indented by four spaces per level below the top, "↳ " and its last name.
std::string folder_label(std::string_view path);
// The icon keys the dialog offers: the catalogue without its aliases.
const std::vector<std::string_view>& offered_icon_keys();
// The catalogue label of each key, "Relais / Server" for a key it lacks.
std::vector<std::string> icon_labels(const std::vector<std::string_view>& keys);
// A stored icon key as the dialog selects it: the aliases become the keys
// they stand for.
std::string_view mapped_icon_key(std::string_view key);

// The key file chooser of the relay and SSH user dialogs: it starts in
// $HOME/.ssh when that is a directory.
compat::FileDialog key_file_dialog();
// Opens that chooser for the row; its answer reaches the row only while the
// row's dialog is still open.
void choose_key_file(const gobj::WeakRef<AdwEntryRow>& key_row);
// Puts the chosen file's path into the key row; a dismissed chooser or a
// file without a local path leaves the row as it is.
void on_key_file_chosen(AdwEntryRow* key_row, const compat::FileDialogResult& result);

// Stores the password typed for the saved SSH user whose password the field
// shows; success when nothing was typed for one.
CoreResult<> store_user_password(pwfield::PasswordField& field, app::AppState& state);

}  // namespace dialogs::connection
