/*
 * Builds the security preferences page, which covers the vault's status and lock button, the
 * master-password change, the auto-lock time-out, the vault path, the start-password switch, the
 * move of plaintext passwords into the vault and a note on the format. The widgets whose look
 * depends on the vault are held weakly in one SecurityWidgets value. refresh sets them once at
 * build time and again on each InventoryChanged or VaultChanged event while the status row lives.
 * The start-password switch, its unlock completion and the event subscription share one Guard
 * flag, so a switch move made by the page itself never reaches the toggle handler. Settings are
 * read once, as a copy, and only fill in the initial widget values.
 */
#include "ui/prefs/security.hpp"

#include "ui/app/lock.hpp"
#include "ui/compat/rows.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/master_password.hpp"
#include "ui/prefs/rows.hpp"

#include "base/text.hpp"
#include "core/migrate.hpp"
#include "core/model/settings.hpp"

#include <charconv>
#include <limits>
#include <memory>
#include <optional>

namespace prefs {

namespace {

// The hint label's resting text: on_autolock_apply swaps it for AUTOLOCK_INVALID on a bad entry
// and puts it back on a good one, together with the matching CSS classes.
constexpr const char* AUTOLOCK_HINT = "0 = deaktiviert. Sperrt Travena und den Tresor nach dieser Zeit ohne Eingabe.";
constexpr const char* AUTOLOCK_INVALID =
    "Ungültige Minutenzahl: bitte eine ganze Zahl ab 0 eingeben (0 = deaktiviert).";

// True while the page itself sets the start-password switch, so its own
// handler leaves that change alone.
using Guard = std::shared_ptr<bool>;

// All five are weak, so handlers and the subscription closure may outlive the page; refresh locks
// every one and does nothing if any is gone.
struct SecurityWidgets {
    gobj::WeakRef<AdwActionRow> status;
    gobj::WeakRef<GtkImage> status_icon;
    gobj::WeakRef<GtkButton> toggle;
    gobj::WeakRef<GtkButton> change;
    gobj::WeakRef<AdwPreferencesGroup> migrate_group;
};

// The button is centred vertically so it keeps its natural height instead of stretching to the
// row's height; once added as a suffix, the row holds it.
GtkButton* suffix_button(AdwActionRow* row, const char* name, const char* label) {
    auto* button = GTK_BUTTON(g_object_new(GTK_TYPE_BUTTON, "label", label, "valign", GTK_ALIGN_CENTER, nullptr));
    gtk_widget_set_name(GTK_WIDGET(button), name);
    adw_action_row_add_suffix(row, GTK_WIDGET(button));
    return button;
}

// A null name keeps GTK's default widget name, and a null subtitle leaves the row without one;
// markup::plain_row is applied before any text is set.
AdwActionRow* action_row(const char* name, const char* title, const char* subtitle) {
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    if (name) gtk_widget_set_name(GTK_WIDGET(row), name);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    if (subtitle) adw_action_row_set_subtitle(row, subtitle);
    return row;
}

// Null when the widget is not yet in a window or its root is not a GtkWindow; every caller then
// skips opening its dialog.
GtkWindow* window_of(GtkWidget* widget) {
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_minutes(std::string_view text) {
    // Only one leading "+" is dropped, so "++5" fails the digit check below, as do "-1", " 5" and
    // "".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    // Example: "+15" gives 15. "4294967296" passes the digit check but overflows std::uint32_t, so
    // from_chars reports an error and the result is nullopt.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Derives three states from the vault: no file, open, or present but locked. Example: the file
// exists but is not open, so the subtitle reads locked, the icon is changes-prevent-symbolic and
// the button reads "Entsperren" with suggested-action.
void refresh(const SecurityWidgets& w, app::AppState& state) {
    auto status = w.status.lock();
    auto icon = w.status_icon.lock();
    auto toggle = w.toggle.lock();
    auto change = w.change.lock();
    auto migrate_group = w.migrate_group.lock();
    if (!status || !icon || !toggle || !change || !migrate_group) return;
    bool exists = false, open = false, plaintext = false;
    {
        // The borrow is confined to this block, so it is released before any widget is touched.
        auto store = state.store.borrow();
        exists = vault::file_exists(store->vault);
        open = vault::is_open(store->vault);
        plaintext = has_plaintext_passwords(*store);
    }
    const char* subtitle = !exists ? "Kein Tresor angelegt"
                           : open  ? "Entsperrt – Passwörter sind verfügbar"
                                   : "Gesperrt – keine Passwörter im Speicher";
    const char* icon_name = !exists ? "dialog-warning-symbolic" : open ? "changes-allow-symbolic" : "changes-prevent-symbolic";
    const char* label = !exists ? "Tresor anlegen" : open ? "Jetzt sperren" : "Entsperren";
    adw_action_row_set_subtitle(status.get(), subtitle);
    gtk_image_set_from_icon_name(icon.get(), icon_name);
    gtk_button_set_label(toggle.get(), label);
    // Only creating or unlocking is highlighted; locking an open vault is shown as a plain button.
    if (exists && open) {
        gtk_widget_remove_css_class(GTK_WIDGET(toggle.get()), "suggested-action");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(toggle.get()), "suggested-action");
    }
    // Changing the password needs an existing vault file. The migrate group is shown only while
    // plaintext passwords remain.
    gtk_widget_set_sensitive(GTK_WIDGET(change.get()), exists);
    gtk_widget_set_visible(GTK_WIDGET(migrate_group.get()), plaintext);
}

// Picks the action from the vault's state at click time, not from the button's label. An open
// vault is locked at once; a missing or locked one opens the unlock dialog with an empty
// completion, so the page's own event subscription does the refreshing.
void open_vault_unlock_from_security(GtkButton* button, const app::StatePtr& state) {
    bool open_with_file = false;
    {
        auto store = state->store.borrow();
        open_with_file = vault::file_exists(store->vault) && vault::is_open(store->vault);
    }
    if (open_with_file) {
        lock_vault_action(state);
        return;
    }
    if (GtkWindow* window = window_of(GTK_WIDGET(button))) {
        dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(window), state, VaultUnlockReason::Unlock, [] {});
    }
}

// Nothing is stored on a bad entry: the hint and the row only switch to the error look. A good
// entry restores the hint, stores the minutes, recomputes the idle time-out, touches the activity,
// emits SettingsChanged and schedules a save. Example: " 10 " is trimmed to "10" and stores 10,
// while "abc" or "-5" shows AUTOLOCK_INVALID.
void on_autolock_apply(AdwEntryRow* row, const gobj::WeakRef<GtkLabel>& hint_ref, const app::StatePtr& state) {
    auto hint = hint_ref.lock();
    if (!hint) return;
    auto minutes = parse_minutes(trim_unicode(gtk_editable_get_text(GTK_EDITABLE(row))));
    if (!minutes) {
        gtk_label_set_text(hint.get(), AUTOLOCK_INVALID);
        gtk_widget_remove_css_class(GTK_WIDGET(hint.get()), "dim-label");
        gtk_widget_add_css_class(GTK_WIDGET(hint.get()), "error");
        gtk_widget_add_css_class(GTK_WIDGET(row), "error");
        return;
    }
    gtk_label_set_text(hint.get(), AUTOLOCK_HINT);
    gtk_widget_remove_css_class(GTK_WIDGET(hint.get()), "error");
    gtk_widget_add_css_class(GTK_WIDGET(hint.get()), "dim-label");
    gtk_widget_remove_css_class(GTK_WIDGET(row), "error");

    // Set before the event, so the listeners see the new time-out.
    state->store.borrow_mut()->settings.vault_timeout_minutes = *minutes;
    {
        // The mutable borrow of activity ends with this block, before touch_activity is handed the
        // whole state.
        auto activity = state->activity.borrow_mut();
        activity->idle_timeout = app::idle_timeout_for(*minutes);
    }
    touch_activity(*state);
    app::emit_state_event(*state, app::StateEvent::SettingsChanged);
    app::schedule_settings_save(state);
}

// The guard is raised only around the property write, because GObject emits notify::active
// synchronously inside g_object_set and the toggle handler must see the flag still set.
void set_switch_quietly(GObject* row, const Guard& guard, bool active) {
    *guard = true;
    g_object_set(row, "active", active, nullptr);
    *guard = false;
}

// Runs as the unlock dialog's completion. It writes the setting first, then moves the switch on
// without re-entering the toggle handler; if the row is gone, only the setting changes.
void enable_startup_password_after_unlock(const app::StatePtr& state, const gobj::WeakRef<GObject>& row_ref,
                                          const Guard& guard) {
    app::update_settings(*state, [](Settings& s) { s.require_startup_password = true; });
    if (auto row = row_ref.lock()) set_switch_quietly(row.get(), guard, true);
}

// Turning the switch on while no vault file exists does not write the setting. The switch is put
// back off at once and the unlock dialog opens, and only its completion turns the setting and the
// switch on. Without a window, the switch simply stays off. Every other change, including turning
// it off, is written directly.
void on_startup_password_toggled(GObject* row, const Guard& guard, const app::StatePtr& state) {
    if (*guard) return;
    gboolean active = FALSE;
    g_object_get(row, "active", &active, nullptr);
    bool exists = false;
    {
        auto store = state->store.borrow();
        exists = vault::file_exists(store->vault);
    }
    if (active && !exists) {
        set_switch_quietly(row, guard, false);
        if (GtkWindow* window = window_of(GTK_WIDGET(row))) {
            dialogs::vault_unlock::ensure_vault_unlocked(
                GTK_WIDGET(window), state, VaultUnlockReason::Unlock,
                [state, weak = gobj::WeakRef<GObject>(row), guard] {
                    enable_startup_password_after_unlock(state, weak, guard);
                });
        }
        return;
    }
    app::set_setting(*state, &Settings::require_startup_password, active != FALSE);
}

}  // namespace

AdwPreferencesPage* build_security_page(const app::StatePtr& state) {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    // The copy lets the borrow end with this statement; its values only seed the initial widget
    // state.
    const Settings settings = state->store.borrow()->settings;

    // Group 1: the vault and the auto-lock.
    auto* protection = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(protection, "Passwort-Schutz (Travena &amp; Tresor)");
    adw_preferences_group_set_description(
        protection,
        "Ein zentrales Passwort schützt die Anwendung und verschlüsselt alle gespeicherten Zugangsdaten (KeePass "
        "KDBX4). Der Login beim Start entsperrt Travena und den Tresor gemeinsam.");

    AdwActionRow* status = action_row("sec-status", "Status", nullptr);
    GtkImage* status_icon = GTK_IMAGE(gtk_image_new());
    adw_action_row_add_prefix(status, GTK_WIDGET(status_icon));
    // The label is left empty here; refresh fills it in before the builder returns.
    GtkButton* toggle = suffix_button(status, "sec-toggle", "");
    adw_preferences_group_add(protection, GTK_WIDGET(status));

    AdwActionRow* change_row =
        action_row("sec-change-master", "Passwort ändern", "Verschlüsselt den Tresor mit einem neuen Passwort");
    GtkButton* change = suffix_button(change_row, "sec-change-master-btn", "Ändern …");
    adw_preferences_group_add(protection, GTK_WIDGET(change_row));

    auto* autolock = ADW_ENTRY_ROW(adw_entry_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(autolock));
    gtk_widget_set_name(GTK_WIDGET(autolock), "pref-autolock");
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(autolock), "App sperren nach (Minuten)");
    adw_entry_row_set_show_apply_button(autolock, TRUE);
    // The entry is seeded from the stored minutes; what the user types is checked only when apply
    // is pressed.
    gtk_editable_set_text(GTK_EDITABLE(autolock), std::to_string(settings.vault_timeout_minutes).c_str());
    adw_preferences_group_add(protection, GTK_WIDGET(autolock));

    auto* hint = GTK_LABEL(g_object_new(GTK_TYPE_LABEL, "label", AUTOLOCK_HINT, "wrap", TRUE, "xalign", 0.0f, nullptr));
    gtk_widget_set_name(GTK_WIDGET(hint), "pref-autolock-hint");
    gtk_widget_add_css_class(GTK_WIDGET(hint), "dim-label");
    gtk_widget_add_css_class(GTK_WIDGET(hint), "caption");
    adw_preferences_group_add(protection, GTK_WIDGET(hint));

    // The path is the user's own choice of file and may hold markup
    // characters: the row shows it as plain text. Escaping would not do, as
    // libadwaita 1.2 hands the search the subtitle as shown, which it then
    // parses as markup again.
    AdwActionRow* path_row = action_row("sec-path", "Speicherort des Tresors", nullptr);
    {
        auto store = state->store.borrow();
        const std::string path = store->vault.path.string();
        // g_utf8_make_valid replaces invalid byte sequences, so a path that is not UTF-8 can still
        // be shown; the copy it returns must be freed with g_free.
        gchar* valid = g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
        adw_action_row_set_subtitle(path_row, markup::one_line(valid).c_str());
        g_free(valid);
    }
    compat::one_line_texts(path_row);
    compat::action_row_set_subtitle_selectable(path_row, true);
    adw_action_row_add_prefix(path_row, gtk_image_new_from_icon_name("document-save-symbolic"));
    adw_preferences_group_add(protection, GTK_WIDGET(path_row));

    // Group 2: the start password.
    auto* start = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(start, "Start");
    // One flag is shared by the toggle handler, the unlock completion and the event subscription,
    // so a change any of them makes quietly is skipped by the handler.
    auto guard = std::make_shared<bool>(false);
    // switch_row gets an empty callback. The real handler is connected below to notify::active so
    // that it receives the row itself, which it needs to reset the switch quietly and to find the
    // window. Because switch_row sets the initial value first, building the page triggers neither.
    auto* startup = switch_row("pref-startup-password", "Startpasswort anfordern",
                               "Beim Öffnen von Travena das Master-Passwort verlangen und den Tresor entsperren",
                               settings.require_startup_password, [](bool) {});
    gobj::connect(startup, "notify::active",
                  [guard, state](GObject* row, GParamSpec*) { on_startup_password_toggled(row, guard, state); });
    adw_preferences_group_add(start, GTK_WIDGET(startup));

    // Group 3: plaintext passwords left from an older version.
    auto* migrate_group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    gtk_widget_set_name(GTK_WIDGET(migrate_group), "sec-migrate-group");
    adw_preferences_group_set_title(migrate_group, "Altbestand");
    adw_preferences_group_set_description(migrate_group, "Es gibt noch Passwörter im Klartext aus einer älteren Version.");
    AdwActionRow* migrate_row = action_row("sec-migrate", "Klartext-Passwörter in den Tresor übernehmen",
                                           "Danach stehen sie nur noch verschlüsselt im Tresor");
    GtkButton* migrate = suffix_button(migrate_row, "sec-migrate-btn", "Übernehmen …");
    // This button is always highlighted; the whole group is shown or hidden by refresh.
    gtk_widget_add_css_class(GTK_WIDGET(migrate), "suggested-action");
    adw_preferences_group_add(migrate_group, GTK_WIDGET(migrate_row));

    // Group 4: the format.
    auto* encryption = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(encryption, "Verschlüsselung");
    AdwActionRow* format = action_row(nullptr, "KeePass-Format KDBX 4",
                                      "Die Konfiguration enthält nur Verweise auf Tresor-Einträge, keine Passwörter.");
    adw_action_row_add_prefix(format, gtk_image_new_from_icon_name("security-high-symbolic"));
    adw_preferences_group_add(encryption, GTK_WIDGET(format));

    for (auto* g : {protection, start, migrate_group, encryption}) adw_preferences_page_add(page, g);

    const SecurityWidgets widgets{gobj::weak(status), gobj::weak(status_icon), gobj::weak(toggle), gobj::weak(change),
                                  gobj::weak(migrate_group)};
    // Runs once the groups are on the page, to set the status texts, the icon, the button label
    // and the visibility of the migrate group.
    refresh(widgets, *state);

    gobj::connect(toggle, "clicked", [state](GtkButton* b) { open_vault_unlock_from_security(b, state); });
    gobj::connect(change, "clicked", [state](GtkButton* b) {
        if (GtkWindow* window = window_of(GTK_WIDGET(b))) build_change_master_dialog(window, state);
    });
    gobj::connect(migrate, "clicked", [state](GtkButton* b) {
        if (GtkWindow* window = window_of(GTK_WIDGET(b))) build_migrate_dialog(window, state);
    });
    // The hint is captured weakly; on_autolock_apply returns without effect once it is gone.
    gobj::connect(autolock, "apply", [hint = gobj::weak(hint), state](AdwEntryRow* row) {
        on_autolock_apply(row, hint, state);
    });

    // refresh_security_page. A vault created by the gate also turns the
    // start password on (in the settings); the switch follows it here, under
    // its guard, so it never shows off while the setting is on.
    app::subscribe_while_alive(
        state, GTK_WIDGET(status),
        [widgets, state, startup_ref = gobj::WeakRef<GObject>(G_OBJECT(startup)), guard](GtkWidget*,
                                                                                         app::StateEvent event) {
            // InventoryChanged only refreshes; VaultChanged also brings the start-password switch
            // in line with the setting.
            if (event != app::StateEvent::InventoryChanged && event != app::StateEvent::VaultChanged) return;
            refresh(widgets, *state);
            if (event != app::StateEvent::VaultChanged) return;
            if (auto row = startup_ref.lock()) {
                const bool wanted = state->store.borrow()->settings.require_startup_password;
                gboolean shown = FALSE;
                g_object_get(row.get(), "active", &shown, nullptr);
                // The switch is written only on a mismatch, and under the guard, so a VaultChanged
                // event never runs the toggle handler or writes the setting back.
                if ((shown != FALSE) != wanted) set_switch_quietly(row.get(), guard, wanted);
            }
        });
    return page;
}

}  // namespace prefs
