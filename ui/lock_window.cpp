#include "ui/lock_window.hpp"

#include "ui/app/identity.hpp"
#include "ui/app/lock.hpp"
#include "ui/gtypes.hpp"
#include "ui/lock_body.hpp"

#include "core/error.hpp"
#include "core/migrate.hpp"
#include "core/messages.hpp"
#include "core/vault/vault.hpp"

#include <adwaita.h>

#include <optional>
#include <string>

namespace lock_window {

namespace {

// The entry's text goes straight from the toolkit's buffer (secure memory
// for a password entry) into wiping memory, with no plain copy between.
SecretString entry_text(const LockWindow& record) {
    auto entry = record.password_entry.lock();
    if (!entry) return {};
    return SecretString(std::string_view(gtk_editable_get_text(GTK_EDITABLE(entry.get()))));
}

void on_entry_activate(const std::shared_ptr<LockWindow>& record) {
    try_unlock_app(*record, entry_text(*record));
}

void on_unlock_clicked(const std::shared_ptr<LockWindow>& record) {
    try_unlock_app(*record, entry_text(*record));
}

void on_quit_clicked(GtkApplication* application) { g_application_quit(G_APPLICATION(application)); }

gboolean close_window_on_escape(GtkWindow* window, guint keyval) {
    if (keyval != GDK_KEY_Escape) return FALSE;
    gtk_window_close(window);
    return TRUE;
}

void on_close_request(const LockWindow& record, GtkApplication* application) {
    if (!record.unlocked) g_application_quit(G_APPLICATION(application));
}

void focus_entry_idle(const gobj::WeakRef<GtkPasswordEntry>& entry) {
    if (auto e = entry.lock()) gtk_widget_grab_focus(GTK_WIDGET(e.get()));
}

// What an attempt leaves to say: `refused` keeps the window up with its
// text; `notice` is for the main window once it is shown.
struct Attempt {
    std::optional<std::string> refused;
    std::optional<std::string> notice;
};

Attempt unlock_or_migrate(app::AppState& state, const SecretString& typed) {
    auto store = state.store.borrow_mut();
    const bool vault_there = vault::file_exists(store->vault);
    if (vault_there) {
        auto unlocked = vault::unlock(store->vault, typed);
        if (!unlocked) return {core_error_display(unlocked.error()), {}};
        // A first start ended between writing the vault and saving the files
        // leaves its start password behind, equal to the master password.
        // That move is finished here rather than left to the security page,
        // since until it is, settings.json holds the vault's master password
        // in plain text. Plain passwords without that trace (an import, a
        // hand edit) are the security page's to move, on the user's word.
        if (!startup_password_matches(*store, typed.view())) return {};
    } else if (!startup_password_matches(*store, typed.view())) {
        return {core_error_display(CoreError::WrongMasterPassword()), {}};
    }
    auto migrated = migrate::migrate_passwords_to_vault(*store, typed);
    if (migrated) return {};
    std::string failure = msg_migration_failed(core_error_display(migrated.error()));
    // With the vault open, a file that cannot be saved must not keep the
    // user out, whether the vault was there before or was just written by
    // this attempt; the plain passwords stay where they were until a later
    // start or the security page moves them. Only a vault that could not be
    // written keeps the window up.
    if (vault::is_open(store->vault)) return {{}, std::move(failure)};
    return {std::move(failure), {}};
}

}  // namespace

std::shared_ptr<LockWindow> build_lock_window(GtkApplication* application, const app::StatePtr& state,
                                              std::function<void()> on_unlocked) {
    auto* window = ADW_APPLICATION_WINDOW(adw_application_window_new(application));
    gtk_window_set_title(GTK_WINDOW(window), "Travena gesperrt");
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 360);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    gtk_box_append(GTK_BOX(content), header);

    const ui::LockBody body = ui::build_lock_body({app::APPLICATION_ID, "Bitte gib dein Passwort ein.", false});
    gtk_widget_set_margin_top(body.box, 16);
    gtk_widget_set_margin_bottom(body.box, 24);
    gtk_widget_set_margin_start(body.box, 32);
    gtk_widget_set_margin_end(body.box, 32);
    gtk_box_append(GTK_BOX(content), body.box);
    GtkWidget* entry = body.entry;
    gtk_widget_add_css_class(entry, "lock-password-entry");

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(buttons, 8);
    GtkWidget* quit = gtk_button_new_with_label("Beenden");
    gtk_widget_set_size_request(quit, 120, -1);
    GtkWidget* unlock = gtk_button_new_with_label("Entsperren");
    gtk_widget_set_size_request(unlock, 120, -1);
    gtk_widget_add_css_class(unlock, "suggested-action");
    gtk_box_append(GTK_BOX(buttons), quit);
    gtk_box_append(GTK_BOX(buttons), unlock);
    gtk_box_append(GTK_BOX(body.box), buttons);

    adw_application_window_set_content(window, content);
    gtk_window_set_default_widget(GTK_WINDOW(window), unlock);

    // The application is locked while this window stands: the auto-lock
    // timer runs from the state's creation, and a tick meanwhile must not
    // lock what has not been opened yet.
    state->locked = true;

    auto record = std::make_shared<LockWindow>();
    record->window.set(window);
    record->password_entry.set(GTK_PASSWORD_ENTRY(entry));
    record->error_label.set(GTK_LABEL(body.error_label));
    record->app = state;
    record->on_unlocked.set(std::move(on_unlocked));

    // The handlers own the record; they go with the window, and the record
    // with them.
    gobj::connect(unlock, "clicked", [record](GtkButton*) { on_unlock_clicked(record); });
    gobj::connect(entry, "activate", [record](GtkPasswordEntry*) { on_entry_activate(record); });
    auto app_ref = gobj::Ref<GtkApplication>::share(application);
    gobj::connect(quit, "clicked", [app_ref](GtkButton*) { on_quit_clicked(app_ref.get()); });
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gobj::WeakRef<GtkWindow> weak_window(GTK_WINDOW(window));
    gobj::connect(keys, "key-pressed",
                  [weak_window](GtkEventControllerKey*, guint keyval, guint, GdkModifierType) -> gboolean {
                      auto w = weak_window.lock();
                      return w ? close_window_on_escape(w.get(), keyval) : FALSE;
                  });
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
    gobj::connect(window, "close-request", [record, app_ref](GtkWindow*) -> gboolean {
        on_close_request(*record, app_ref.get());
        return FALSE;
    });

    gtk_window_present(GTK_WINDOW(window));
    gobj::WeakRef<GtkPasswordEntry> weak_entry(GTK_PASSWORD_ENTRY(entry));
    gobj::idle_add([weak_entry] {
        focus_entry_idle(weak_entry);
        return false;
    });
    return record;
}

bool try_unlock_app(LockWindow& lock_window, const SecretString& text) {
    if (text.empty()) return false;
    // Its own copy, as the vault and the migration keep what they are given
    // only for the call; wiped when it goes out of scope on every path.
    const SecretString typed(text);
    auto attempt = unlock_or_migrate(*lock_window.app, typed);
    auto label = lock_window.error_label.lock();
    auto entry = lock_window.password_entry.lock();
    if (attempt.refused) {
        ui::show_unlock_failure(GTK_WIDGET(label.get()), GTK_WIDGET(entry.get()), *attempt.refused);
        return false;
    }
    lock_window.unlocked = true;
    // Lifted before the main window is built, whatever ticked before: a
    // window built under the flag would ignore every shortcut and never
    // lock itself again.
    lock_window.app->locked = false;
    if (label) gtk_widget_set_visible(GTK_WIDGET(label.get()), FALSE);
    touch_activity(*lock_window.app);
    app::emit_state_event(*lock_window.app, app::StateEvent::VaultChanged);
    if (auto callback = lock_window.on_unlocked.take()) callback();
    if (attempt.notice) app::show_message(*lock_window.app, *attempt.notice);
    if (auto window = lock_window.window.lock()) gtk_window_close(GTK_WINDOW(window.get()));
    return true;
}

}  // namespace lock_window
