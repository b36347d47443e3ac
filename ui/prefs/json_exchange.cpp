#include "ui/prefs/json_exchange.hpp"

#include "ui/prefs/registry.hpp"

#include "base/files.hpp"
#include "base/secret.hpp"
#include "core/error.hpp"
#include "core/store/exchange.hpp"

#include <optional>
#include <string>
#include <utility>

namespace prefs::folders {

namespace {

compat::FileDialog json_file_dialog(const char* title, const char* accept) {
    auto filter = gobj::Ref<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), "JSON-Dateien (*.json)");
    gtk_file_filter_add_pattern(filter.get(), "*.json");
    compat::FileDialog dialog;
    dialog.title = title;
    dialog.accept_label = accept;
    dialog.filters = {filter};
    dialog.default_filter = filter;
    return dialog;
}

GtkWindow* window_of(GtkButton* button) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// The chosen file's local path; none when the dialog was cancelled or failed,
// or the file has no local path.
std::optional<std::string> chosen_path(const compat::FileDialogResult& result) {
    if (!result) return std::nullopt;
    gobj::CharPtr path(g_file_get_path(result->get()));
    if (!path) return std::nullopt;
    return std::string(path.get());
}

// Export and import texts carry legacy plaintext passwords; the copies made
// here are wiped when they go.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { wipe_string(text); }
};

}  // namespace

}  // namespace prefs::folders

void prefs::folders::choose_export_file(GtkButton* button, const app::StatePtr& state) {
    auto dialog = json_file_dialog("JSON-Inventar exportieren", "Exportieren");
    dialog.initial_name = "travena-export.json";
    gobj::WeakRef<GtkWidget> weak(GTK_WIDGET(button));
    dialog.save(window_of(button),
                [weak, state](compat::FileDialogResult result) { finish_export(std::move(result), weak, state); });
}

void prefs::folders::choose_import_file(GtkButton* button, const app::StatePtr& state) {
    auto dialog = json_file_dialog("JSON-Inventar importieren", "Importieren");
    gobj::WeakRef<GtkWidget> weak(GTK_WIDGET(button));
    dialog.open(window_of(button),
                [weak, state](compat::FileDialogResult result) { finish_import(std::move(result), weak, state); });
}

void prefs::folders::finish_export(compat::FileDialogResult result, const gobj::WeakRef<GtkWidget>& button,
                                   const app::StatePtr& state) {
    auto reporter = button.lock();
    if (!reporter) return;
    auto path = chosen_path(result);
    if (!path) return;

    auto text = [&] {
        auto store = state->store.borrow();
        return store::export_json(*store, true);
    }();
    if (!text) {
        show_prefs_toast(reporter.get(), *state, "Fehler beim Export: " + core_error_display(text.error()));
        return;
    }
    WipeOnExit wipe{*text};
    // The export holds legacy plaintext passwords: written privately (0600)
    // and atomically, so a failed write never truncates an older export.
    if (auto written = atomic_write(*path, *text); !written) {
        show_prefs_toast(reporter.get(), *state, "Fehler beim Schreiben: " + written.error().description);
        return;
    }
    show_prefs_toast(reporter.get(), *state, "Export erfolgreich gespeichert");
}

void prefs::folders::finish_import(compat::FileDialogResult result, const gobj::WeakRef<GtkWidget>& button,
                                   const app::StatePtr& state) {
    auto reporter = button.lock();
    if (!reporter) return;
    auto path = chosen_path(result);
    if (!path) return;

    // Read on the main thread: only a regular file within the import cap, so
    // a FIFO or a huge file cannot freeze the window.
    auto bytes = read_file(*path, kMaxConfigFileBytes);
    if (!bytes) {
        show_prefs_toast(reporter.get(), *state, "Datei konnte nicht gelesen werden: " + bytes.error().description);
        return;
    }
    WipeOnExit wipe{*bytes};
    auto imported = [&] {
        auto store = state->store.borrow_mut();
        return store::import_json(*store, *bytes);
    }();
    if (!imported) {
        show_prefs_toast(reporter.get(), *state, "Fehler beim Import: " + core_error_display(imported.error()));
        return;
    }
    app::emit_state_event(*state, app::StateEvent::InventoryChanged);
    show_prefs_toast(reporter.get(), *state, std::to_string(*imported) + " Relais erfolgreich importiert");
}
