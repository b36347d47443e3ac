/*
 * Builds the SSH user combo: item 0 is `first_item`, items 1 to n are the saved user names copied
 * at build time, and item n+1 is the manual entry, whose row shows only while that item is
 * selected. user_picker maps a stored user to an index, read_user_picker maps the index back to a
 * name, and the selection handler keeps the manual row's visibility and focus in step.
 */
#include "ui/dialogs/user_picker.hpp"

#include "ui/gtypes.hpp"

#include "base/text.hpp"

#include <adwaita.h>

#include <algorithm>

namespace {

// The manual item follows the inherit item and the saved users.
guint manual_index(const dialogs::UserPicker& picker) { return static_cast<guint>(picker.user_names.size()) + 1; }

bool manual_selected(const dialogs::UserPicker& picker) {
    return adw_combo_row_get_selected(picker.combo.get()) == manual_index(picker);
}

}  // namespace

dialogs::UserPickerPtr dialogs::user_picker(app::AppState& state, const std::string& name, std::string_view title,
                                            std::string_view initial_user, std::string_view first_item) {
    auto picker = std::make_shared<UserPicker>();
    {
        auto store = state.store.borrow();
        for (const auto& user : store->users) picker->user_names.push_back(user.username);
    }

    std::vector<std::string> items;
    items.emplace_back(first_item);
    items.insert(items.end(), picker->user_names.begin(), picker->user_names.end());
    items.emplace_back("Manuell eingeben …");
    // gtk_string_list_new takes a null-terminated array; the pointers stay valid because `items`
    // lives past the call.
    std::vector<const char*> texts;
    for (const auto& item : items) texts.push_back(item.c_str());
    texts.push_back(nullptr);

    picker->combo = gobj::own<AdwComboRow>(adw_combo_row_new());
    AdwComboRow* combo = picker->combo.get();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(combo), std::string(title).c_str());
    auto model = gobj::Ref<GtkStringList>::adopt(gtk_string_list_new(texts.data()));
    adw_combo_row_set_model(combo, G_LIST_MODEL(model.get()));
    gtk_widget_set_name(GTK_WIDGET(combo), name.c_str());

    picker->manual = gobj::own<AdwEntryRow>(adw_entry_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(picker->manual.get()), "Benutzername (manuell)");
    gtk_widget_set_name(GTK_WIDGET(picker->manual.get()), (name + "-manual").c_str());

    // Example with saved users alice and bob: " bob " trims to bob and selects 2; carol selects 3,
    // the manual item, with carol as its text; an empty initial user selects 0.
    const std::string initial(trim_unicode(initial_user));
    guint selected = 0;
    if (!initial.empty()) {
        auto found = std::find(picker->user_names.begin(), picker->user_names.end(), initial);
        if (found != picker->user_names.end()) {
            selected = static_cast<guint>(found - picker->user_names.begin()) + 1;
        } else {
            selected = manual_index(*picker);
            gtk_editable_set_text(GTK_EDITABLE(picker->manual.get()), initial.c_str());
        }
    }
    adw_combo_row_set_selected(combo, selected);
    // Set by hand because the selection handler is connected only below, after the initial
    // selection.
    gtk_widget_set_visible(GTK_WIDGET(picker->manual.get()), manual_selected(*picker));

    std::weak_ptr<UserPicker> weak = picker;
    // The handler holds the picker weakly, since the picker owns the combo and so this connection.
    gobj::connect(combo, "notify::selected", [weak](GObject*, GParamSpec*) { on_user_picker_selected(weak); });
    return picker;
}

std::string dialogs::read_user_picker(const UserPicker& picker) {
    guint selected = adw_combo_row_get_selected(picker.combo.get());
    // Index 0 is the first item, read as no user.
    if (selected == 0) return {};
    // Past the saved users (the manual item, or no valid selection) the
    // manual text counts.
    if (selected >= manual_index(picker))
        return std::string(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(picker.manual.get()))));
    return picker.user_names[selected - 1];
}

void dialogs::on_user_picker_selected(const std::weak_ptr<UserPicker>& weak) {
    auto picker = weak.lock();
    if (!picker) return;
    const bool manual = manual_selected(*picker);
    GtkWidget* row = GTK_WIDGET(picker->manual.get());
    gtk_widget_set_visible(row, manual);
    if (manual) gtk_widget_grab_focus(row);
}
