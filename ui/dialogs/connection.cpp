/*
 * Builds the relay dialog for a new, edited or duplicated connection and saves its fields into the
 * store. open_connection_dialog copies the source relay and the folder list under a store borrow,
 * then builds three preference groups. Their rows go into a RelayDialogState that the save
 * callback owns through a shared pointer. The state holds the widgets only weakly, so
 * save_connection first reopens them through the dialog record and returns if that yields nothing.
 * Selection handlers keep the user combo's subtitle and the password field in step with the chosen
 * folder and user. A save validates the password change, writes the relay, stores a typed user
 * password, and then either closes the dialog or shows the error.
 */
#include "ui/dialogs/connection.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/compat/rows.hpp"
#include "ui/buttons.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/dialogs/user_picker.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/relay_icon.hpp"

#include "base/text.hpp"
#include "core/folders.hpp"
#include "core/icons.hpp"
#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"
#include "core/store/users.hpp"
#include "core/vault/vault.hpp"

#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

namespace dialogs::connection {

namespace {

// The record the save handler owns; a gate that still holds the handler
// after the dialog closed finds its widgets gone.
struct RelayDialogState {
    DialogRecord base;
    // The variant's alternatives are used by index: 0 NewRelay, 1 EditRelay, 2 DuplicateRelay.
    ConnectionDialogMode mode;
    // Same order as the folder combo's items, including a folder appended by
    // open_connection_dialog. A combo index therefore maps directly to a folder path.
    std::vector<std::string> folders;
    // Set only in edit mode; it names the relay that each save updates.
    std::optional<std::string> edit_id;
    gobj::WeakRef<AdwEntryRow> name_row;
    gobj::WeakRef<AdwComboRow> folder_combo;
    gobj::WeakRef<AdwComboRow> icon_combo;
    gobj::WeakRef<AdwEntryRow> host_row;
    gobj::WeakRef<TravenaSpinRow> port_row;
    gobj::WeakRef<AdwEntryRow> key_row;
    pwfield::FieldPtr password;
    // Shared with connect_save and with pwfield::ask_for_vault, which receives it when the vault
    // must be opened before a save.
    SaveActionCell save_action;
    UserPickerPtr user_picker;
    // The relay this dialog created; every later save updates it.
    std::shared_ptr<ui::Cell<std::string>> created_id;
};

// What the password field follows when the user combo changes.
struct InheritedUserSync {
    // The password reference of the relay being edited or duplicated; empty for a new relay.
    std::string source_reference;
    // When true, the relay has a password of its own, and sync_inherited_user passes no inherited
    // user to the field.
    bool source_has_password = false;
    // Held weakly; once the picker is gone, sync_inherited_user does nothing.
    std::weak_ptr<UserPicker> picker;
    app::StatePtr app;
    pwfield::FieldPtr field;
};

struct ModeTexts {
    const char* title;
    const char* ok;
};

// Both edit and new use "Speichern"; only duplicate uses a different button text.
ModeTexts texts_of(const ConnectionDialogMode& mode) {
    switch (mode.index()) {
    case 0: return {"Neues Relais", "Speichern"};
    case 1: return {"Relais bearbeiten", "Speichern"};
    default: return {"Relais duplizieren", "Duplizieren"};
    }
}

// A linear search of the catalogue; null for a key it does not contain.
const icons::IconInfo* catalogue_row(std::string_view key) {
    for (const auto& info : icons::CATALOGUE)
        if (info.key == key) return &info;
    return nullptr;
}

std::string label_of_key(std::string_view key) {
    const auto* row = catalogue_row(key);
    // An unknown key gets the generic "Relais / Server" label instead of an empty item.
    return std::string(row ? row->label : "Relais / Server");
}

GtkStringList* string_list(const std::vector<std::string>& items) {
    // The caller receives the list's only reference; combo_row adopts it, and the combo takes its
    // own reference when given the model.
    GtkStringList* list = gtk_string_list_new(nullptr);
    for (const auto& item : items) gtk_string_list_append(list, item.c_str());
    return list;
}

AdwEntryRow* entry_row(const char* name, const char* title, const std::string& text) {
    auto* row = ADW_ENTRY_ROW(adw_entry_row_new());
    gtk_widget_set_name(GTK_WIDGET(row), name);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    gtk_editable_set_text(GTK_EDITABLE(row), text.c_str());
    return row;
}

AdwComboRow* combo_row(const char* name, const char* title, const std::vector<std::string>& items) {
    auto* row = ADW_COMBO_ROW(adw_combo_row_new());
    gtk_widget_set_name(GTK_WIDGET(row), name);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    auto model = gobj::Ref<GtkStringList>::adopt(string_list(items));
    adw_combo_row_set_model(row, G_LIST_MODEL(model.get()));
    return row;
}

// The user whom "Vom Ordner erben" stands for in the selected folder. The
// subtitle carries a user-given name; the row is made plain by the markup
// helper when it is built.
void set_inherited_subtitle(app::AppState& state, AdwComboRow* user_combo, const std::vector<std::string>& folders,
                            guint selected) {
    // An index outside folders, such as no selection, leaves user empty, and the subtitle then
    // reads "Geerbt: keiner".
    std::string user;
    if (selected < folders.size()) {
        auto store = state.store.borrow();
        user = effective_folder_user(*store, folders[selected], "");
    }
    const std::string text = user.empty() ? std::string("Geerbt: keiner") : "Geerbt: " + bidi_isolate(user);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(user_combo), text.c_str());
}

void on_conn_folder_selected(AdwComboRow* folder_combo, const std::vector<std::string>& folders,
                             app::AppState& state, const gobj::WeakRef<AdwComboRow>& user_combo) {
    // The folder handler can outlive the user combo; a gone combo is skipped.
    auto combo = user_combo.lock();
    if (!combo) return;
    set_inherited_subtitle(state, combo.get(), folders, adw_combo_row_get_selected(folder_combo));
}

// Combo items are offset by one from user_names: index 2 names user_names[1]. Index 0, an index
// past the list, a name absent from store->users, or a relay with its own password all give the
// field no inherited user. The store borrow lasts only for the lookup.
void sync_inherited_user(const InheritedUserSync& sync) {
    auto picker = sync.picker.lock();
    if (!picker) return;
    std::optional<std::pair<std::string, std::string>> inherited;
    if (!sync.source_has_password) {
        guint selected = adw_combo_row_get_selected(picker->combo.get());
        if (selected >= 1 && selected <= picker->user_names.size()) {
            const std::string& name = picker->user_names[selected - 1];
            auto store = sync.app->store.borrow();
            for (const auto& user : store->users) {
                if (user.username == name) {
                    inherited.emplace(name, user.password_ref);
                    break;
                }
            }
        }
    }
    pwfield::set_inherited_user(*sync.field, *sync.app, std::move(inherited), sync.source_reference);
}

// The box holds the image and then the label; on_icon_item_bind finds them in that order.
void on_icon_item_setup(GtkListItem* item) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_append(GTK_BOX(box), gtk_image_new());
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_box_append(GTK_BOX(box), label);
    gtk_list_item_set_child(item, box);
}

// Items carry only the label text, so the key is found again by comparing labels with the offered
// keys. The first key whose catalogue label matches wins. A label with no match leaves the item's
// image and label as set up, that is, empty.
void on_icon_item_bind(GtkListItem* item) {
    GtkWidget* box = gtk_list_item_get_child(item);
    auto* text_item = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
    if (!box || !text_item) return;
    const std::string_view text = gtk_string_object_get_string(text_item);
    for (std::string_view key : offered_icon_keys()) {
        const auto* row = catalogue_row(key);
        if (!row || row->label != text) continue;
        GtkWidget* image = gtk_widget_get_first_child(box);
        gtk_image_set_from_icon_name(GTK_IMAGE(image), ui::icon_name_or_fallback(key).c_str());
        gtk_label_set_text(GTK_LABEL(gtk_widget_get_next_sibling(image)), std::string(row->label).c_str());
        return;
    }
}

// The port as the store takes it: rounded half away from zero, clamped.
std::uint16_t port_value(double value) {
    // std::round rounds halves away from zero: 22.5 gives 23, -0.5 gives -1, which clamps to 0,
    // and 70000 clamps to 65535.
    double rounded = std::round(value);
    return static_cast<std::uint16_t>(std::clamp(rounded, 0.0, 65535.0));
}

void save_connection(const RelayDialogState& state) {
    auto open = state.base.open(state.name_row, state.folder_combo, state.icon_combo, state.host_row, state.port_row,
                                state.key_row);
    // The widgets are gone because the dialog has closed; a late save does nothing.
    if (!open) return;
    const auto& [parts, name_row, folder_combo, icon_combo, host_row, port_row, key_row] = *open;
    app::AppState& app_state = *state.base.app;
    auto ask_for_vault = [&] {
        pwfield::ask_for_vault(GTK_WIDGET(parts.host.get()), state.base.app, state.save_action, parts.error.get());
    };

    clear_error_label(parts.error.get());

    // The password change is settled before any store write. With no result, the vault is asked
    // for and nothing is saved, so a relay is never written without its password.
    auto change = pwfield::password_for_save(*state.password, app_state);
    if (!change) {
        ask_for_vault();
        return;
    }

    ConnectionInput input;
    std::string name(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(name_row.get()))));
    // A name that is empty after trimming is saved as "Unbenanntes Relais".
    input.name = name.empty() ? std::string("Unbenanntes Relais") : std::move(name);
    guint folder = adw_combo_row_get_selected(folder_combo.get());
    // An index outside folders falls back to "Server".
    input.group = folder < state.folders.size() ? state.folders[folder] : std::string("Server");
    input.host = std::string(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(host_row.get()))));
    input.port = port_value(compat::spin_row_get_value(port_row.get()));
    input.user = read_user_picker(*state.user_picker);
    input.key_path = std::string(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(key_row.get()))));
    guint icon = adw_combo_row_get_selected(icon_combo.get());
    const auto& keys = offered_icon_keys();
    // The icon index selects from offered_icon_keys, the order used to build the combo; it falls
    // back to "server".
    input.icon = icon < keys.size() ? std::string(keys[icon]) : std::string("server");
    input.password = std::move(*change);

    CoreResult<> result;
    {
        auto store = app_state.store.borrow_mut();
        // created_id is set after the first successful add. If the dialog stays open, for example
        // because the user password then failed to save, a later save updates that relay instead
        // of adding a second one. In edit mode created stays empty, so edit_id is used.
        std::string created = state.created_id->get();
        if (!created.empty() || state.edit_id) {
            result = store::update_connection(*store, created.empty() ? *state.edit_id : created, input);
        } else {
            auto added = state.mode.index() == 2
                             ? store::duplicate_connection(*store, std::get<DuplicateRelay>(state.mode).relay_id, input)
                             : store::add_connection(*store, input);
            // A successful add leaves result at its default, which is success.
            if (added) state.created_id->set(std::move(*added));
            else result = std::unexpected(added.error());
        }
    }
    if (!result) {
        // A store call can fail after it saved part of its work (the
        // inventory written, then a vault entry not deleted); the listeners
        // then show what is on disk. After a refusal that changed nothing
        // the event costs one refresh.
        app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
    } else {
        // The user password is written only after the relay was saved.
        result = store_user_password(*state.password, app_state);
    }

    if (result) {
        // Success path: clear the typed password, record activity, announce the change, close the
        // dialog, and show a toast on the host window.
        pwfield::clear_entry(*state.password);
        touch_activity(app_state);
        app::emit_state_event(app_state, app::StateEvent::InventoryChanged);
        close_dialog(parts.dialog.get());
        show_toast(GTK_WIDGET(parts.host.get()), app_state, "Relais gespeichert");
        return;
    }
    // When the vault is locked, the dialog stays open with its fields and asks for the vault
    // instead of showing an error.
    if (result.error().kind == CoreError::Kind::VaultLocked) {
        ask_for_vault();
        return;
    }
    show_error_label(parts.error.get(), core_error_display(result.error()));
}

// Returns nullopt when HOME is unset or ~/.ssh is not a directory. The error_code overload turns a
// failed check into "absent" rather than an exception.
std::optional<std::filesystem::path> ssh_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    std::filesystem::path dir = std::filesystem::path(home) / ".ssh";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace

// Folders up to depth 1 show their full path. For a deeper path the label is (depth - 1) × 4
// spaces, then "↳ ", then the last path segment. Example: a path of depth 3 gets 8 spaces and "↳ "
// before its last segment. With no slash, rfind gives npos, and npos + 1 is 0, so the whole path
// is kept.
std::string folder_label(std::string_view path) {
    const std::size_t depth = folder_depth(path);
    if (depth <= 1) return std::string(path);
    std::string label((depth - 1) * 4, ' ');
    label += "↳ ";
    label += path.substr(path.rfind('/') + 1);
    return label;
}

// Built once, in catalogue order. It leaves out the three keys that mapped_icon_key maps to other
// keys, so the combo never offers two entries for the same icon.
const std::vector<std::string_view>& offered_icon_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        for (const auto& info : icons::CATALOGUE)
            if (info.key != "hp" && info.key != "ubiquiti" && info.key != "apple") out.push_back(info.key);
        return out;
    }();
    return keys;
}

// Labels are in the same order as keys, so the combo index selects keys[index] when saving.
std::vector<std::string> icon_labels(const std::vector<std::string_view>& keys) {
    std::vector<std::string> labels;
    labels.reserve(keys.size());
    for (std::string_view key : keys) labels.push_back(label_of_key(key));
    return labels;
}

// Lets a relay whose stored key is not offered select its offered counterpart. Any other key is
// returned unchanged.
std::string_view mapped_icon_key(std::string_view key) {
    if (key == "apple") return "macos";
    if (key == "ubiquiti") return "unifi";
    if (key == "hp") return "hpe";
    return key;
}

// The chooser starts in ~/.ssh only when that directory exists.
compat::FileDialog key_file_dialog() {
    compat::FileDialog chooser;
    chooser.title = "SSH-Schlüssel wählen";
    chooser.initial_folder = ssh_dir();
    return chooser;
}

void choose_key_file(const gobj::WeakRef<AdwEntryRow>& key_row) {
    auto row = key_row.lock();
    if (!row) return;
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(row.get()));
    // A row that is not in a window opens the chooser without a parent.
    GtkWindow* parent = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
    // The chooser can outlast its dialog (the application lock closes the
    // dialog under it), so the row is held weakly and a path chosen for a
    // dialog that has closed meanwhile is dropped. While the chooser is open
    // it keeps the closed dialog, and with it the row, alive; the row alone
    // does not tell.
    key_file_dialog().open(parent, [key_row](compat::FileDialogResult result) {
        auto row = key_row.lock();
        if (!row) return;
        GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(row.get()));
        // The path is dropped when the row is no longer rooted, or when its root is a dialog that
        // is no longer open.
        if (!root || (compat::is_dialog(root) && !compat::dialog_is_open(GTK_WINDOW(root)))) return;
        on_key_file_chosen(row.get(), result);
    });
}

// A cancelled or empty result does nothing. g_file_get_path gives null for a file without a local
// path; that file is ignored too.
void on_key_file_chosen(AdwEntryRow* key_row, const compat::FileDialogResult& result) {
    if (!result || !*result) return;
    gobj::CharPtr path(g_file_get_path(result->get()));
    if (!path) return;
    // A path may hold bytes that are not UTF-8; the editable needs valid text, so invalid
    // sequences are replaced.
    gobj::CharPtr text(g_utf8_make_valid(path.get(), -1));
    gtk_editable_set_text(GTK_EDITABLE(key_row), text.get());
}

CoreResult<> store_user_password(pwfield::PasswordField& field, app::AppState& state) {
    auto typed = pwfield::revealed_password(field);
    // With nothing from revealed_password there is no user password to store, and the result is
    // success without a store call.
    if (!typed) return {};
    CoreResult<> result;
    {
        auto store = state.store.borrow_mut();
        result = store::set_user_password(*store, typed->first, typed->second);
    }
    // The relay is saved by now and the caller emits only on success.
    if (!result) app::emit_state_event(state, app::StateEvent::InventoryChanged);
    return result;
}

// The store is borrowed only while the source relay and folders are copied; the borrow is released
// before any widget is built.
void open_connection_dialog(GtkWindow* parent, const app::StatePtr& state, ConnectionDialogMode mode) {
    std::optional<Connection> source;
    std::string dialog_folder;
    std::vector<std::string> folders;
    {
        auto store = state->store.borrow();
        if (mode.index() != 0) {
            const std::string& id = mode.index() == 1 ? std::get<EditRelay>(mode).relay_id
                                                      : std::get<DuplicateRelay>(mode).relay_id;
            if (const Connection* found = store::connection_by_id(*store, id)) source = *found;
        } else {
            dialog_folder = std::get<NewRelay>(mode).folder;
        }
        folders = store->folders;
    }
    // Editing or duplicating an id the store no longer has shows a message and opens no dialog.
    if (mode.index() != 0 && !source) {
        app::show_message(*state, "Relais nicht gefunden");
        return;
    }
    if (source) dialog_folder = source->group;
    if (dialog_folder.empty()) dialog_folder = "Server";
    auto folder_at = std::find(folders.begin(), folders.end(), dialog_folder);
    // A relay's folder that is missing from the store's list is appended, so the combo can still
    // select it. Example: four folders plus one missing folder give it index 4.
    if (folder_at == folders.end()) folder_at = folders.insert(folders.end(), dialog_folder);
    const auto folder_index = static_cast<guint>(folder_at - folders.begin());

    GtkWidget* page = adw_preferences_page_new();

    // "Relais"
    GtkWidget* relay_group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(relay_group), "Relais");
    AdwEntryRow* name_row = entry_row("conn-name", "Relaisname", source ? source->name : "Neues Relais");
    std::vector<std::string> folder_labels;
    for (const auto& f : folders) folder_labels.push_back(folder_label(f));
    AdwComboRow* folder_combo = combo_row("conn-folder", "Ordner", folder_labels);
    adw_combo_row_set_selected(folder_combo, folder_index);
    AdwComboRow* icon_combo = combo_row("conn-icon", "Icon", icon_labels(offered_icon_keys()));
    // One factory serves both the selected item and the popup list, so both show an icon beside
    // the label.
    auto factory = gobj::Ref<GtkListItemFactory>::adopt(gtk_signal_list_item_factory_new());
    gobj::connect(factory.get(), "setup",
                  [](GtkSignalListItemFactory*, GObject* item) { on_icon_item_setup(GTK_LIST_ITEM(item)); });
    gobj::connect(factory.get(), "bind",
                  [](GtkSignalListItemFactory*, GObject* item) { on_icon_item_bind(GTK_LIST_ITEM(item)); });
    adw_combo_row_set_factory(icon_combo, factory.get());
    adw_combo_row_set_list_factory(icon_combo, factory.get());
    // A new relay starts on "server". An edited relay whose key is not offered leaves the combo's
    // default selection.
    const std::string_view icon_key = mapped_icon_key(source ? std::string_view(source->icon) : "server");
    const auto& keys = offered_icon_keys();
    if (auto at = std::find(keys.begin(), keys.end(), icon_key); at != keys.end())
        adw_combo_row_set_selected(icon_combo, static_cast<guint>(at - keys.begin()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(relay_group), GTK_WIDGET(name_row));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(relay_group), GTK_WIDGET(folder_combo));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(relay_group), GTK_WIDGET(icon_combo));

    // "Ziel"
    GtkWidget* target_group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(target_group), "Ziel");
    AdwEntryRow* host_row = entry_row("conn-host", "IP-Adresse oder DNS-Name", source ? source->host : "");
    // Range 1 to 65535 with step 1 gives 0 digits; a new relay starts at 22.
    TravenaSpinRow* port_row = compat::spin_row_new_with_range(1, 65535, 1);
    gtk_widget_set_name(GTK_WIDGET(port_row), "conn-port");
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(port_row), "SSH-Port");
    compat::spin_row_set_value(port_row, source ? source->port : 22);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(target_group), GTK_WIDGET(host_row));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(target_group), GTK_WIDGET(port_row));

    // "Anmeldung"
    GtkWidget* login_group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(login_group), "Anmeldung");
    markup::set_group_description(ADW_PREFERENCES_GROUP(login_group),
                                  "Passwörter liegen verschlüsselt im Tresor. Verschlüsselte Schlüssel brauchen "
                                  "ssh-agent.");
    auto picker = user_picker(*state, "conn-user", "SSH-Benutzer", source ? source->user : "", "Vom Ordner erben");
    AdwComboRow* user_combo = picker->combo.get();
    markup::plain_row(ADW_PREFERENCES_ROW(user_combo));
    // Runs once so the subtitle matches the folder preselected above; the handler below keeps it
    // in step afterwards.
    set_inherited_subtitle(*state, user_combo, folders, folder_index);
    // The handler captures its own copy of folders, which is the same extended list that
    // dialog_state keeps.
    gobj::connect(folder_combo, "notify::selected",
                  [folders, state, user = gobj::WeakRef<AdwComboRow>(user_combo)](GObject* combo, GParamSpec*) {
                      on_conn_folder_selected(ADW_COMBO_ROW(combo), folders, *state, user);
                  });

    const std::string source_reference = source ? source->password_ref : "";
    auto field = pwfield::build_password_field(GTK_WIDGET(parent), state, "Passwort (optional)", "conn-password",
                                               source_reference, mode.index() == 2);
    // The source counts as having a password when it has a reference or a password of its own.
    InheritedUserSync sync{source_reference, source && (!source->password_ref.empty() || source->password), picker,
                           state, field};
    // Called once so the field starts in step with the preselected user.
    sync_inherited_user(sync);
    gobj::connect(user_combo, "notify::selected",
                  [sync](GObject*, GParamSpec*) { sync_inherited_user(sync); });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(login_group), GTK_WIDGET(user_combo));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(login_group), GTK_WIDGET(picker->manual.get()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(login_group), GTK_WIDGET(field->entry_row.get()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(login_group), GTK_WIDGET(field->hint_row.get()));

    AdwEntryRow* key_row = entry_row("conn-key", "SSH-Schlüsseldatei", source ? source->key_path : "");
    GtkWidget* key_button = ui::icon_button("document-open-symbolic", "Schlüsseldatei wählen");
    gtk_widget_set_valign(key_button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(key_button, "flat");
    gobj::connect(key_button, "clicked",
                  [key = gobj::WeakRef<AdwEntryRow>(key_row)](GtkButton*) { choose_key_file(key); });
    adw_entry_row_add_suffix(key_row, key_button);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(login_group), GTK_WIDGET(key_row));

    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(relay_group));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(target_group));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(login_group));

    GtkLabel* error = error_label("conn-error");
    const ModeTexts texts = texts_of(mode);
    DialogFrame frame = dialog_frame(texts.title, texts.ok, page, 460, error);
    GtkWindow* dialog = GTK_WINDOW(frame.dialog);

    // One cell is shared by the state and connect_save, so both refer to the same save action.
    auto cell = std::make_shared<ui::Cell<SaveAction>>();
    auto dialog_state = std::make_shared<RelayDialogState>(RelayDialogState{
        .base = DialogRecord::of(state, parent, frame, error),
        .mode = mode,
        .folders = folders,
        .edit_id = mode.index() == 1 ? std::optional<std::string>(source->id) : std::nullopt,
        .name_row = gobj::WeakRef<AdwEntryRow>(name_row),
        .folder_combo = gobj::WeakRef<AdwComboRow>(folder_combo),
        .icon_combo = gobj::WeakRef<AdwComboRow>(icon_combo),
        .host_row = gobj::WeakRef<AdwEntryRow>(host_row),
        .port_row = gobj::WeakRef<TravenaSpinRow>(port_row),
        .key_row = gobj::WeakRef<AdwEntryRow>(key_row),
        .password = field,
        .save_action = cell,
        .user_picker = picker,
        .created_id = std::make_shared<ui::Cell<std::string>>(),
    });
    pwfield::connect_save(frame, field, cell,
                          {name_row, host_row, key_row, ADW_ENTRY_ROW(field->entry_row.get()), picker->manual.get()},
                          [dialog_state] { save_connection(*dialog_state); });

    compat::dialog_present(dialog, GTK_WIDGET(parent));

    // A new relay already has a name filled in, so focus goes to the empty host row. In duplicate
    // mode the whole name is selected, so typing replaces it.
    GtkWidget* first = GTK_WIDGET(mode.index() == 0 ? host_row : name_row);
    if (mode.index() == 2) gtk_editable_select_region(GTK_EDITABLE(name_row), 0, -1);
    // Focus is set after the dialog is presented, once its rows are in a window.
    focus_later(first);
}

}  // namespace dialogs::connection
