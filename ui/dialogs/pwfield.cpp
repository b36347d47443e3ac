#include "ui/dialogs/pwfield.hpp"

#include <adwaita.h>

// Placeholders until the field exists. The built field has its rows but no
// vault reveal; the save keeps the stored password, which changes nothing,
// so a dialog built on the placeholder can lose no password.

dialogs::pwfield::FieldPtr dialogs::pwfield::build_password_field(GtkWidget*, const app::StatePtr&, std::string title,
                                                                  std::string widget_name,
                                                                  std::string stored_reference, bool duplicate) {
    auto field = std::make_shared<PasswordField>();
    field->title = std::move(title);
    field->entry_row = gobj::Ref<AdwPasswordEntryRow>::adopt(ADW_PASSWORD_ENTRY_ROW(adw_password_entry_row_new()));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(field->entry_row.get()), field->title.c_str());
    gtk_widget_set_name(GTK_WIDGET(field->entry_row.get()), widget_name.c_str());
    field->unlock_button = gobj::Ref<GtkButton>::adopt(GTK_BUTTON(gtk_button_new_with_label("Entsperren")));
    gtk_widget_set_visible(GTK_WIDGET(field->unlock_button.get()), FALSE);
    field->hint_row = gobj::Ref<AdwActionRow>::adopt(ADW_ACTION_ROW(adw_action_row_new()));
    gtk_widget_set_visible(GTK_WIDGET(field->hint_row.get()), FALSE);
    field->edited = std::make_shared<ui::Cell<bool>>(false);
    field->suppress = std::make_shared<ui::Cell<bool>>(false);
    field->stored_reference.set(std::move(stored_reference));
    field->duplicate = duplicate;
    return field;
}

void dialogs::pwfield::clear_entry(PasswordField& field) {
    field.suppress->set(true);
    gtk_editable_set_text(GTK_EDITABLE(field.entry_row.get()), "");
    field.suppress->set(false);
}

void dialogs::pwfield::refresh(PasswordField&, app::AppState&) {}
void dialogs::pwfield::on_vault_state_changed(PasswordField&, app::AppState&) {}
void dialogs::pwfield::set_inherited_user(PasswordField&, app::AppState&,
                                          std::optional<std::pair<std::string, std::string>>, std::string) {}

std::optional<std::pair<std::string, SecretString>> dialogs::pwfield::revealed_password(PasswordField&) {
    return std::nullopt;
}

CoreResult<PasswordChange> dialogs::pwfield::password_for_save(PasswordField&, app::AppState&) {
    return PasswordChange::keep();
}
