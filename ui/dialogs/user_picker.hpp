#pragma once
// The SSH user rows of the relay and folder credentials dialogs: a combo of
// "inherit", the saved users and a manual entry, and the entry row for the
// manual name, shown only while the manual item is chosen. The picker
// stores nothing: it turns a stored user into a selection when the dialog
// opens and the selection back into a user name when it saves.

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _AdwComboRow AdwComboRow;
typedef struct _AdwEntryRow AdwEntryRow;

namespace dialogs {

struct UserPicker {
    // The saved users when the picker was built; later changes do not show.
    std::vector<std::string> user_names;
    gobj::Ref<AdwComboRow> combo;
    gobj::Ref<AdwEntryRow> manual;
};
using UserPickerPtr = std::shared_ptr<UserPicker>;

// The caller adds the combo row, then the manual row, to its group. The
// manual row is named `name` followed by "-manual".
UserPickerPtr user_picker(app::AppState& state, const std::string& name, std::string_view title,
                          std::string_view initial_user, std::string_view first_item);
// Empty for the inherit item, the saved user's name, or the trimmed manual
// text.
std::string read_user_picker(const UserPicker& picker);
// "notify::selected" of the combo row.
void on_user_picker_selected(const std::weak_ptr<UserPicker>& picker);

}  // namespace dialogs
