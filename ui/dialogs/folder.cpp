/*
 * Builds and runs the folder dialogs: a name dialog shared by new folder and rename, and the
 * delete question. Each name dialog keeps its record and entry row in a shared state object that
 * its submit handler reads. A submission clears the last error, trims the typed name and runs the
 * store operation under an exclusive borrow. It then either shows the error under the row, or
 * emits InventoryChanged, toasts and closes. Rename and delete first check whether the vault is
 * locked while the folder holds credentials with a vault entry. If so, they hand over to the
 * unlock gate and reopen themselves through it.
 */
#include "ui/dialogs/folder.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/dialogs/question.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gobj.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"

#include "base/text.hpp"
#include "core/error.hpp"
#include "core/folders.hpp"
#include "core/messages.hpp"
#include "core/vault/vault.hpp"

#include <adwaita.h>

#include <memory>
#include <utility>

namespace dialogs::folder {

namespace {

// What the submit handlers of one dialog share.
struct NameDialogState {
    // Its open() result gates every submission; when it is empty, the handler returns and does
    // nothing.
    DialogRecord base;
    // Held weakly; begin_submission gets a strong reference only for the length of one submission.
    gobj::WeakRef<AdwEntryRow> entry;
};

struct NewFolderDialogState : NameDialogState {
    // Empty for a top-level folder; otherwise the folder that the new one is created under.
    std::optional<std::string> parent;
};

struct RenameFolderDialogState : NameDialogState {
    // The full path being renamed; its last segment is the text the entry starts with.
    std::string folder;
};

// Text after the last slash, or the whole path when there is none: "Server/Web" gives "Web", and
// "Server" gives "Server".
std::string last_segment(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The vault is needed when credentials with a vault entry lie within the
// folder, since renaming or deleting it rewrites or removes those entries.
bool needs_vault(const app::AppState& state, std::string_view folder) {
    auto store = state.store.borrow();
    // An open vault makes the gate unnecessary, whatever the folder holds.
    if (vault::is_open(store->vault)) return false;
    for (const auto& [path, config] : store->folder_configs)
        if (is_folder_or_subfolder(path, folder) && !config.password_ref.empty()) return true;
    return false;
}

// When the folder needs the vault and it is locked, asks the gate and runs
// `open` again once the vault is open; true when it did.
bool gate_first(GtkWindow* parent, const app::StatePtr& state, const std::string& folder,
                void (*open)(GtkWindow*, const app::StatePtr&, std::string)) {
    if (!needs_vault(*state, folder)) return false;
    // The retry reopens the same dialog with the same state and folder, against the window that
    // for_window resolves from parent. Whether and when it runs is up to ensure_vault_unlocked.
    auto again = for_window(parent, [state, folder, open](GtkWindow* window) { open(window, state, folder); });
    vault_unlock::ensure_vault_unlocked(GTK_WIDGET(parent), state, VaultUnlockReason::FolderCredentials, again);
    return true;
}

// Compares every part of the store that a folder operation may touch, including both
// collapsed-folder lists in the settings. Any difference counts as a change.
bool same_inventory(const InventorySnapshot& before, const Store& store) {
    return before.folders == store.folders && before.users == store.users &&
           before.folder_configs == store.folder_configs && before.connections == store.connections &&
           before.collapsed_folders == store.settings.collapsed_folders &&
           before.prefs_collapsed_folders == store.settings.prefs_collapsed_folders;
}

// Runs one folder operation of the store under an exclusive borrow. A
// failure that came after connections.json was written (the settings or a
// vault step failed) leaves the new inventory in place; the listeners still
// hear of it then, so the sidebar and the pages show what is on disk.
template <typename Op>
auto run_folder_operation(app::AppState& state, Op&& op) {
    bool changed = false;
    auto result = [&] {
        // The exclusive borrow lives only inside this lambda, so it is released before the event
        // below reaches listeners that read the store.
        auto store = state.store.borrow_mut();
        auto before = store::snapshot_inventory(*store);
        auto r = std::forward<Op>(op)(*store);
        // Set only when the operation failed and the inventory still differs from the snapshot. On
        // success nothing is emitted here; the callers emit the event themselves.
        changed = !r && !same_inventory(before, *store);
        return r;
    }();
    if (changed) app::emit_state_event(state, app::StateEvent::InventoryChanged);
    return result;
}

struct NameDialogParts {
    AdwEntryRow* entry;
    GtkLabel* error;
    DialogFrame frame;
};

// One entry row, titled "Ordnername" and named "folder-name", holds the starting text. The group
// description is optional. The page is wrapped in a frame 380 wide whose error label is named
// "folder-error".
NameDialogParts build_name_dialog(std::string_view title, std::string_view ok_text,
                                  std::optional<std::string_view> description, std::string_view text) {
    GtkWidget* page = adw_preferences_page_new();
    GtkWidget* group = adw_preferences_group_new();
    if (description) markup::set_group_description(ADW_PREFERENCES_GROUP(group), *description);
    GtkWidget* entry = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(entry), "Ordnername");
    gtk_widget_set_name(entry, "folder-name");
    gtk_editable_set_text(GTK_EDITABLE(entry), std::string(text).c_str());
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), entry);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
    GtkLabel* error = dialogs::error_label("folder-error");
    auto frame = dialog_frame(title, ok_text, page, 380, error);
    return {ADW_ENTRY_ROW(entry), error, frame};
}

// Enter in the name row submits like the OK button.
template <typename S>
void present_name_dialog(GtkWindow* parent, const app::StatePtr& app, const NameDialogParts& parts,
                         const std::shared_ptr<S>& s, void (*submit)(const S&)) {
    // The state is filled before submit is connected and the dialog presented, so the first OK or
    // Enter already finds the record and the entry.
    s->base = DialogRecord::of(app, parent, parts.frame, parts.error);
    s->entry.set(parts.entry);
    // The lambda's copy of s keeps the shared state alive for as long as the handler exists.
    connect_submit(parts.frame, {parts.entry}, [s, submit] { submit(*s); });
    compat::dialog_present(GTK_WINDOW(parts.frame.dialog), GTK_WIDGET(parent));
    // Selecting the whole text (the old name, on rename) lets typing replace it. focus_later skips
    // the grab if the row is gone by the idle pass.
    gtk_editable_select_region(GTK_EDITABLE(parts.entry), 0, -1);
    focus_later(GTK_WIDGET(parts.entry));
}

// A submission of an open name dialog: its widgets, the last error cleared,
// and the typed name trimmed.
struct Submission {
    OpenDialog parts;
    gobj::Ref<AdwEntryRow> entry;
    std::string name;
};

// Empty when the dialog or its entry no longer exists. Otherwise it hides the previous error and
// trims the typed name with trim_unicode, so " Web " becomes "Web".
std::optional<Submission> begin_submission(const NameDialogState& s) {
    auto open = s.base.open(s.entry);
    if (!open) return std::nullopt;
    auto& [parts, entry] = *open;
    clear_error_label(parts.error.get());
    std::string name(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(entry.get()))));
    return Submission{std::move(parts), std::move(entry), std::move(name)};
}

// The toast is routed from the dialog's host, so it lands on the preferences window when that is
// where the dialog came from. Closing follows the shared closing rule.
void finish_submission(const NameDialogState& s, const Submission& sub, const std::string& toast) {
    app::emit_state_event(*s.base.app, app::StateEvent::InventoryChanged);
    show_toast(GTK_WIDGET(sub.parts.host.get()), *s.base.app, toast);
    close_dialog(sub.parts.dialog.get());
}

// Focus goes back to the name row so the user can correct the name and submit again; the dialog
// stays open.
void show_failure(GtkLabel* label, AdwEntryRow* entry, std::string_view text) {
    show_error_label(label, text);
    gtk_widget_grab_focus(GTK_WIDGET(entry));
}

void on_new_folder_clicked(const NewFolderDialogState& s) {
    auto sub = begin_submission(s);
    if (!sub) return;
    auto created =
        run_folder_operation(*s.base.app, [&](Store& store) { return folders::add_folder(store, s.parent, sub->name); });
    // Any error of add_folder is shown under the row; nothing is emitted unless the store changed
    // anyway.
    if (!created) {
        show_failure(sub->parts.error.get(), sub->entry.get(), core_error_display(created.error()));
        return;
    }
    finish_submission(s, *sub, msg_folder_created(*created));
}

void on_rename_folder_clicked(const RenameFolderDialogState& s) {
    auto sub = begin_submission(s);
    if (!sub) return;
    // An unchanged name closes the dialog without touching the store or emitting anything. For
    // example, renaming "Server/Web" with "Web" typed just closes.
    if (sub->name == last_segment(s.folder)) {
        close_dialog(sub->parts.dialog.get());
        return;
    }

    auto renamed = run_folder_operation(
        *s.base.app, [&](Store& store) { return folders::rename_folder(store, s.folder, sub->name); });
    if (!renamed) {
        // A locked vault is only reported, the gate is not called from here:
        // the dialog went through it when it opened, and a vault locked
        // since then is the user's doing.
        show_failure(sub->parts.error.get(), sub->entry.get(), core_error_display(renamed.error()));
        return;
    }
    finish_submission(s, *sub, msg_folder_renamed(*renamed));
}

void on_folder_delete_response(std::string_view response, const std::string& folder, const app::StatePtr& state,
                               GtkWindow* window) {
    // Any answer but "delete" does nothing, including closing the question, whose null id arrives
    // as "".
    if (response != "delete") return;
    auto deleted = run_folder_operation(*state, [&](Store& store) { return folders::delete_folder(store, folder); });
    if (deleted) {
        // Emitted here because run_folder_operation only emits after failures.
        app::emit_state_event(*state, app::StateEvent::InventoryChanged);
        // Deleting a folder that held 3 relays gives the moved message with 3 and the relocation
        // target; with 0 relays it gives the plain deleted message.
        const std::string text = deleted->moved > 0
                                     ? msg_folder_deleted_relays_moved(folder, deleted->moved, deleted->target)
                                     : msg_folder_deleted(folder);
        show_toast(GTK_WIDGET(window), *state, text);
        return;
    }
    if (deleted.error().kind == CoreError::Kind::VaultLocked) {
        // Locked since the question opened: ask again once the vault is
        // open, with counts taken afresh.
        auto again = for_window(window, [state, folder](GtkWindow* w) { confirm_delete_folder(w, state, folder); });
        vault_unlock::ensure_vault_unlocked(GTK_WIDGET(window), state, VaultUnlockReason::FolderCredentials, again);
        return;
    }
    // Other errors become a toast, since the question is already closing and has no error strip.
    show_toast(GTK_WIDGET(window), *state, core_error_display(deleted.error()));
}

}  // namespace

}  // namespace dialogs::folder

void dialogs::folder::open_new_folder_dialog(GtkWindow* parent, const app::StatePtr& state,
                                             std::optional<std::string> parent_folder) {
    // Only a subfolder gets a description, which names the parent; the title changes to "Neuer
    // Unterordner" in the same case. No vault check is made here.
    std::optional<std::string> description;
    if (parent_folder) description = "Wird unter „" + bidi_isolate(*parent_folder) + "“ angelegt.";
    auto parts = build_name_dialog(parent_folder ? "Neuer Unterordner" : "Neuer Ordner", "Anlegen", description, "");

    auto s = std::make_shared<NewFolderDialogState>();
    s->parent = std::move(parent_folder);
    present_name_dialog(parent, state, parts, s, &on_new_folder_clicked);
}

void dialogs::folder::open_rename_folder_dialog(GtkWindow* parent, const app::StatePtr& state, std::string folder) {
    // Returns at once when the gate took over; the dialog is built later by the retry instead.
    if (gate_first(parent, state, folder, &open_rename_folder_dialog)) return;
    const std::string name = last_segment(folder);
    const std::string title = "Ordner „" + bidi_isolate(name) + "“ umbenennen";
    auto parts = build_name_dialog(title, "Umbenennen", std::nullopt, name);

    auto s = std::make_shared<RenameFolderDialogState>();
    s->folder = std::move(folder);
    present_name_dialog(parent, state, parts, s, &on_rename_folder_clicked);
}

void dialogs::folder::confirm_delete_folder(GtkWindow* parent, const app::StatePtr& state, std::string folder) {
    // Same gate as rename. When it takes over, the counts below are taken afresh after unlocking.
    if (gate_first(parent, state, folder, &confirm_delete_folder)) return;

    std::size_t relays = 0;
    bool has_subfolders = false;
    std::string target;
    {
        // One shared borrow for all three values, released before the question is shown.
        auto store = state->store.borrow();
        // The bool adds 0 or 1, so each connection whose group is the folder or lies below it
        // counts once.
        for (const auto& c : store->connections) relays += is_folder_or_subfolder(c.group, folder);
        // f != folder leaves out the folder itself, so only real subfolders set the flag.
        for (const auto& f : store->folders) has_subfolders |= f != folder && is_folder_or_subfolder(f, folder);
        target = folders::relocation_target(*store, folder);
    }
    // With 2 relays and a subfolder the body reads "2 Relais werden nach „…“ verschoben.
    // Unterordner werden mit gelöscht."
    std::string body = relays > 0
                           ? std::to_string(relays) + " Relais werden nach „" + bidi_isolate(target) + "“ verschoben."
                           : std::string("Der Ordner enthält keine Relais.");
    if (has_subfolders) body += " Unterordner werden mit gelöscht.";

    const std::string heading = "Ordner „" + bidi_isolate(folder) + "“ löschen?";
    ask_delete(GTK_WIDGET(parent), "folder-delete-dialog", heading, body,
               for_window(parent, [folder, state](GtkWindow* window, const char* id) {
                   on_folder_delete_response(id ? id : "", folder, state, window);
               }));
}

bool dialogs::folder::is_folder_or_subfolder(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    // The size check comes first, so path[folder.size()] is in range. With folder "A", "A/B"
    // passes, while "AB" fails at the '/' test.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}
