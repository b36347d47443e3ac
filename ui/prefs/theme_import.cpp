/*
 * Imports a colour theme from a file the user picks and deletes the active theme after asking. A
 * picked file is read by the theme module and handed to import_and_report, which shows a toast for
 * either outcome. add_imported_theme loads the current theme set, imports the text, makes the new
 * name the active theme, emits ThemesChanged and SettingsChanged, schedules a settings save and
 * reapplies the CSS. Deletion reloads the set when the answer comes, deletes the named theme and
 * falls back to the fallback theme only when the active choice still names it.
 */
#include "ui/prefs/theme_import.hpp"

#include "ui/dialogs/question.hpp"
#include "ui/gobj.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/theme_css.hpp"

#include "base/text.hpp"
#include "core/error.hpp"
#include "core/messages.hpp"
#include "core/theme.hpp"

#include <utility>

// Returns a view of a string literal, so the view stays valid for the whole program.
std::string_view prefs::design::default_import_name() { return "Imported Theme"; }

void prefs::design::on_theme_file_clicked(GtkButton* button, const app::StatePtr& state) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    // The file dialog needs a parent window; a button outside a window makes the click do nothing.
    if (!root || !GTK_IS_WINDOW(root)) return;
    // The page may be gone when the chooser answers; then the file is not
    // imported either.
    gobj::WeakRef<GtkWidget> weak_button(GTK_WIDGET(button));
    // The window is held weakly too; the completion drops the result when either object is gone,
    // so on_theme_file_chosen never gets a dangling pointer.
    gobj::WeakRef<GtkWindow> weak_window(GTK_WINDOW(root));
    compat::FileDialog dialog;
    dialog.title = "Theme-Datei importieren";
    dialog.open(GTK_WINDOW(root), [weak_button, weak_window, state](compat::FileDialogResult result) {
        auto button = weak_button.lock();
        auto window = weak_window.lock();
        if (!button || !window) return;
        on_theme_file_chosen(button.get(), window.get(), state, std::move(result));
    });
}

std::string prefs::design::fallback_name_for_file(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path ending in a separator has an empty file name, and "." or ".." have themselves as
    // stem, so neither gives a usable name.
    if (name.empty() || name == "." || name == "..") return std::string(default_import_name());
    // stem drops only the last extension: "/home/u/Nord.theme.json" gives "Nord.theme".
    const std::string stem = name.stem().string();
    return gobj::take_string(g_utf8_make_valid(stem.data(), static_cast<gssize>(stem.size())));
}

void prefs::design::on_theme_file_chosen(GtkWidget* button, GtkWindow*, const app::StatePtr& state,
                                         compat::FileDialogResult result) {
    // A cancelled or failed choice arrives as an empty result and is ignored without a message.
    if (!result) return;
    gobj::CharPtr path(g_file_get_path(result->get()));
    // g_file_get_path returns null for a file with no local path; such a choice is dropped
    // silently.
    if (!path) return;
    const std::filesystem::path file(path.get());
    // Only a regular file of at most 1 MiB is read: a device or a pipe picked
    // in the dialog would otherwise block or fill the memory.
    auto text = theme::read_theme_text(file);
    // On a read failure nothing is imported; the toast carries the read error.
    if (!text) {
        show_prefs_toast(button, *state, msg_theme_unreadable(text.error()));
        return;
    }
    import_and_report(button, state, *text, fallback_name_for_file(file));
}

bool prefs::design::import_and_report(GtkWidget* widget, const app::StatePtr& state, std::string_view text,
                                      std::string_view fallback_name) {
    // Both outcomes end in a toast on the widget's window; the bool only tells the caller which
    // one it was.
    auto imported = add_imported_theme(state, text, fallback_name);
    if (!imported) {
        show_prefs_toast(widget, *state, imported.error());
        return false;
    }
    show_prefs_toast(widget, *state, msg_theme_imported(*imported));
    return true;
}

std::expected<std::string, std::string> prefs::design::add_imported_theme(const app::StatePtr& state,
                                                                          std::string_view text,
                                                                          std::string_view fallback_name) {
    // Loaded anew on each call, so the import works on the theme set as it is now.
    theme::ThemeSet set = theme_css::load_theme_set(*state);
    auto name = theme::import_theme(set, text, fallback_name);
    // A failed import changes no setting and emits nothing; only the error's display text goes
    // back.
    if (!name) return std::unexpected(core_error_display(name.error()));
    // Written with SettingsEvent::None; the settings event and the save are issued explicitly
    // below.
    app::set_setting(*state, &Settings::theme_name, *name, {app::SettingsEvent::None});
    // Also when the name stays: the file under it may hold new colours.
    app::emit_state_event(*state, app::StateEvent::ThemesChanged);
    app::emit_state_event(*state, app::StateEvent::SettingsChanged);
    app::schedule_settings_save(state);
    // Applied last, after the setting names the new theme, so the CSS is built for it.
    theme_css::apply(*state);
    return *name;
}

void prefs::design::on_theme_delete_clicked(GtkButton* button, const app::StatePtr& state) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    // Same guard as the file button: the question needs a parent window.
    if (!root || !GTK_IS_WINDOW(root)) return;
    confirm_theme_delete(GTK_WIDGET(button), GTK_WINDOW(root), state);
}

TravenaAlertDialog* prefs::design::confirm_theme_delete(GtkWidget* button, GtkWindow* window,
                                                        const app::StatePtr& state) {
    // Copied out of the borrowed store, so the borrow ends before the question opens and the
    // callback owns its own copy of the name.
    std::string name = state->store.borrow()->settings.theme_name;
    const std::string heading = "Theme „" + bidi_isolate(name) + "“ löschen?";
    // A shared reference keeps the button for the response, whose toast is shown on it.
    auto held = gobj::Ref<GtkWidget>::share(button);
    return dialogs::ask_delete(GTK_WIDGET(window), "theme-delete-dialog", heading,
                               "Die Theme-Datei wird entfernt. Eingebaute Themes bleiben erhalten.",
                               [name, state, held](const char* response) {
                                   // A null response becomes an empty string, which never equals
                                   // "delete".
                                   on_theme_delete_response(name, state, held.get(), response ? response : "");
                               });
}

void prefs::design::on_theme_delete_response(const std::string& theme_name, const app::StatePtr& state,
                                             GtkWidget* button, std::string_view response) {
    // Cancel, closing the question or an empty response all leave the theme in place.
    if (response != "delete") return;
    // Loaded anew: the file may have gone since the question opened.
    theme::ThemeSet set = theme_css::load_theme_set(*state);
    // A failed deletion leaves the settings as they are and only reports the error.
    if (auto deleted = theme::delete_theme(set, theme_name); !deleted) {
        show_prefs_toast(button, *state, core_error_display(deleted.error()));
        return;
    }
    // The choice may have moved on while the question was open; only a choice
    // of the deleted theme falls back, any other stays as the user left it.
    const bool reset = app::update_settings(*state,
                                            [&](Settings& s) {
                                                if (s.theme_name == theme_name)
                                                    s.theme_name = std::string(theme::FALLBACK_THEME_NAME);
                                            },
                                            {app::SettingsEvent::None});
    // ThemesChanged always follows a deletion, since the set lost an entry; SettingsChanged only
    // when the active choice was reset.
    app::emit_state_event(*state, app::StateEvent::ThemesChanged);
    if (reset) app::emit_state_event(*state, app::StateEvent::SettingsChanged);
    theme_css::apply(*state);
    show_prefs_toast(button, *state, msg_theme_deleted(theme_name));
}
