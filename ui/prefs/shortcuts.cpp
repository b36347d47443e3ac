/*
 * Holds the shortcut preferences page and the logic every shortcut row shares. SHORTCUT_LABELS
 * gives each editable shortcut key its title and subtitle. shortcut_row builds one row per key,
 * with a value button that opens the recorder and a reset button that is visible only while the
 * stored text differs from the default. Recording and reset both end in apply_shortcut, which
 * makes the text canonical, checks it for conflicts on a copy of the settings and only then writes
 * it; update_shortcut_button then rereads the stored value. Each modifier combo rewrites its own
 * subtitle and its setting whenever the selection changes.
 */
#include "ui/prefs/shortcuts.hpp"

#include "ui/buttons.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/rows.hpp"

#include "base/text.hpp"
#include "core/messages.hpp"
#include "core/model/settings.hpp"
#include "core/shortcut.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace prefs::shortcuts {

// Only these keys can get a shortcut row; for any other key, shortcut_title falls back to the key
// itself. The page lists its keys in its own order, so the order here does not set the layout.
const std::array<ShortcutLabel, 14> SHORTCUT_LABELS = {{
    {"shortcut_new_tab", "Neuer Tab (Relais-Auswahl)", "Öffnet die Auswahl und startet die Verbindung in einem neuen Tab"},
    {"shortcut_next_tab", "Nächster Tab", "Wechselt zum nächsten Verbindungs-Tab"},
    {"shortcut_prev_tab", "Vorheriger Tab", "Wechselt zum vorherigen Verbindungs-Tab"},
    {"shortcut_toggle_left_sidebar", "Linke Relais-Seitenleiste", "Verbindungsliste und Ordner ein- oder ausblenden"},
    {"shortcut_toggle_right_sidebar", "Rechte Tab-Seitenleiste", "Vertikale Sitzungsliste ein- oder ausblenden"},
    {"shortcut_fullscreen", "Vollbild", "Anwendung im Vollbild anzeigen"},
    {"shortcut_toggle_headerbar", "Titelleiste ausblenden (Zen)", "Titelleiste für maximale Terminalfläche ausblenden"},
    {"shortcut_split_h", "Bereich teilen: nebeneinander", "Teilt den aktiven Bereich in links und rechts"},
    {"shortcut_split_v", "Bereich teilen: übereinander", "Teilt den aktiven Bereich in oben und unten"},
    {"shortcut_add_pane", "Bereich hinzufügen", "Öffnet die Relais-Auswahl für einen neuen Bereich"},
    {"shortcut_sync_panes", "Eingabe synchronisieren", "Spiegelt Eingaben in alle Bereiche des Tabs"},
    {"shortcut_single_mode", "Einzelmodus", "Behält den aktiven Bereich, die anderen werden eigene Tabs"},
    {"copy_shortcut", "Kopieren", "Ausgewählten Text in die Zwischenablage kopieren"},
    {"paste_shortcut", "Einfügen", "Text aus der Zwischenablage einfügen"},
}};

namespace {

// A linear search; returns null for a key not in the table.
const ShortcutLabel* label_of(std::string_view key) {
    auto it = std::ranges::find(SHORTCUT_LABELS, key, &ShortcutLabel::key);
    return it == SHORTCUT_LABELS.end() ? nullptr : &*it;
}

// Empty when the key maps to no shortcut setting, because shortcut_value falls back to an empty
// string.
std::string current_value(const app::AppState& state, std::string_view key) {
    return shortcut_value(state.store.borrow()->settings, key);
}

std::string default_value(std::string_view key) { return shortcut_value(model::settings_default(), key); }

// The text on one line, ellipsized past the length of any real shortcut: a
// text from settings.json may be of any length, and the button would widen
// the window to show it whole.
void show_shortcut_text(GtkButton* button, const std::string& text) {
    // Past 32 characters the label ends in an ellipsis instead of widening the button.
    gtk_button_set_label(button, markup::one_line(text).c_str());
    if (GtkWidget* label = gtk_button_get_child(button); label && GTK_IS_LABEL(label)) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 32);
    }
}

// An unknown stored value maps to position 0. Example: a stored modifier missing from the list
// shows the first choice. combo_row sets that position before connecting, so nothing is written
// until the user picks a choice.
template <std::size_t N>
std::uint32_t position_of(const std::array<std::string_view, N>& list, std::string_view text) {
    auto it = std::ranges::find(list, text);
    return it == list.end() ? 0 : static_cast<std::uint32_t>(it - list.begin());
}

template <std::size_t N>
std::vector<std::string> texts_of(const std::array<std::string_view, N>& list) {
    return {list.begin(), list.end()};
}

// Example: m = "Alt" gives "Alt + 1…9 (9 = letzter Tab)".
std::string tab_modifier_subtitle(std::string_view m) { return std::string(m) + " + 1…9 (9 = letzter Tab)"; }

// keymap::OFF gets a fixed text instead of a modifier prefix.
std::string tab_arrow_subtitle(std::string_view m) {
    return m == keymap::OFF ? std::string("Pfeiltasten-Tab-Wechsel ist deaktiviert")
                              : std::string(m) + " + Links/Hoch bzw. Rechts/Runter";
}

std::string split_arrow_subtitle(std::string_view m) {
    return m == keymap::OFF ? std::string("Splitnavigation mit Pfeiltasten ist deaktiviert")
                              : std::string(m) + " + Pfeiltasten wechselt den aktiven Bereich";
}

// An empty description leaves the group without one.
AdwPreferencesGroup* group(std::string_view title, std::string_view description) {
    auto* g = ADW_PREFERENCES_GROUP(g_object_new(ADW_TYPE_PREFERENCES_GROUP, "title", std::string(title).c_str(), nullptr));
    if (!description.empty()) adw_preferences_group_set_description(g, std::string(description).c_str());
    return g;
}

void add(AdwPreferencesGroup* g, auto* row) { adw_preferences_group_add(g, GTK_WIDGET(row)); }

void add_shortcut_rows(AdwPreferencesGroup* g, const app::StatePtr& state, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) add(g, shortcut_row(state, key));
}

// A combo whose handler needs the row to rewrite its subtitle connects its
// own handler after the row has its initial position.
template <typename Handler>
AdwComboRow* modifier_combo(const char* name, const char* title, std::vector<std::string> items, std::uint32_t position,
                            std::string subtitle, const app::StatePtr& state, Handler handler) {
    // combo_row gets an empty callback; the handler and the state are copied into the
    // notify::selected closure, which hands the handler the row itself.
    AdwComboRow* row = combo_row(name, title, subtitle, std::move(items), position, [](std::uint32_t) {});
    gobj::connect(row, "notify::selected", [state, handler](AdwComboRow* r, GParamSpec*) { handler(r, state); });
    return row;
}

}  // namespace

// Falls back to the raw key when the table has no entry for it.
std::string shortcut_title(std::string_view key) {
    const ShortcutLabel* label = label_of(key);
    return std::string(label ? label->title : key);
}

std::string shortcut_value(const Settings& settings, std::string_view key) {
    return shortcut::shortcut_setting_by_key(settings, key).value_or(std::string());
}

// A key with no shortcut field leaves the settings untouched.
void set_shortcut_value(Settings& settings, std::string_view key, std::string text) {
    if (auto field = shortcut::shortcut_field(key)) settings.*field = std::move(text);
}

// Returns the stored canonical text, or a message to show. The text is trimmed, parsed and
// formatted again. Example: " ctrl+shift+t " is stored the way format_shortcut writes the parsed
// shortcut. An unchanged result returns before the conflict check and without writing. A conflict
// is looked for on a copy holding the new text, and only pairs that involve this key count, so a
// clash that already exists between two other keys never blocks a change. The error names the
// other shortcut's title.
std::expected<std::string, std::string> apply_shortcut(const app::StatePtr& state, std::string_view key,
                                                       std::string_view text) {
    const std::string trimmed(trim_unicode(text));
    std::string canonical;
    // Empty text means "no shortcut" only for keys whose default is empty; for any other key it
    // goes to the parser like any text.
    if (trimmed.empty() && default_value(key).empty()) {
        // The next and previous tab have no shortcut by default; the empty
        // text is how they get back to none.
    } else {
        auto parsed = shortcut::parse_shortcut(trimmed);
        if (!parsed) return std::unexpected(core_error_display(parsed.error()));
        canonical = shortcut::format_shortcut(*parsed);
    }
    if (canonical == current_value(*state, key)) return canonical;

    // An empty shortcut cannot conflict, so the conflict check is skipped for it.
    if (!canonical.empty()) {
        Settings copy = state->store.borrow()->settings;
        set_shortcut_value(copy, key, canonical);
        for (const auto& [first, second] : shortcut::find_shortcut_conflicts(copy)) {
            if (first != key && second != key) continue;
            return std::unexpected(msg_shortcut_taken(shortcut_title(first == key ? second : first)));
        }
    }
    app::update_settings(*state, [&](Settings& s) { set_shortcut_value(s, key, canonical); });
    return canonical;
}

// Rereads the stored value rather than taking the applied text, and does nothing once either
// button is gone.
void update_shortcut_button(const ShortcutRowState& row) {
    auto value = row.value_button.lock();
    auto reset = row.reset_button.lock();
    if (!value || !reset) return;
    const std::string text = current_value(*row.state, row.key);
    show_shortcut_text(value.get(), text);
    gtk_widget_set_visible(GTK_WIDGET(reset.get()), text != default_value(row.key));
}

// The default goes through the same path as a recorded text, so it can fail too. Example: if
// another shortcut now holds this key's default, a toast names it and nothing changes.
void reset_shortcut(GtkButton* button, const ShortcutRowPtr& row) {
    auto result = apply_shortcut(row->state, row->key, default_value(row->key));
    if (!result) {
        show_prefs_toast(GTK_WIDGET(button), *row->state, result.error());
        return;
    }
    update_shortcut_button(*row);
}

AdwActionRow* shortcut_row(const app::StatePtr& state, std::string_view key) {
    const ShortcutLabel* label = label_of(key);
    if (!label) std::abort();  // only the 14 keys have rows
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), std::string(label->title).c_str());
    adw_action_row_set_subtitle(row, std::string(label->subtitle).c_str());
    gtk_widget_set_name(GTK_WIDGET(row), ("shortcut-row-" + std::string(key)).c_str());

    const std::string current = current_value(*state, key);
    auto* value = GTK_BUTTON(g_object_new(GTK_TYPE_BUTTON, "valign", GTK_ALIGN_CENTER, "tooltip-text",
                                          "Klicken, um ein neues Kürzel aufzunehmen", nullptr));
    show_shortcut_text(value, current);
    gtk_widget_add_css_class(GTK_WIDGET(value), "monospace");
    gtk_widget_set_name(GTK_WIDGET(value), ("shortcut-" + std::string(key)).c_str());
    ui::set_accessible_label(GTK_WIDGET(value), std::string(label->title) + ": Kürzel ändern");

    auto* reset = GTK_BUTTON(g_object_new(GTK_TYPE_BUTTON, "icon-name", "edit-undo-symbolic", "valign",
                                          GTK_ALIGN_CENTER, "tooltip-text", "Auf Standard zurücksetzen", nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(reset), "flat");
    gtk_widget_set_visible(GTK_WIDGET(reset), current != default_value(key));
    gtk_widget_set_name(GTK_WIDGET(reset), ("shortcut-reset-" + std::string(key)).c_str());
    ui::set_accessible_label(GTK_WIDGET(reset), std::string(label->title) + ": Standard wiederherstellen");

    adw_action_row_add_suffix(row, GTK_WIDGET(value));
    adw_action_row_add_suffix(row, GTK_WIDGET(reset));
    // Activating the row activates the value button, so the row itself opens the recorder.
    adw_action_row_set_activatable_widget(row, GTK_WIDGET(value));

    // One state is shared by both buttons' handlers and by the recorder. It stores the key from
    // the table entry, which lives as long as the program, not from the caller's view.
    auto row_state = std::make_shared<ShortcutRowState>(
        ShortcutRowState{gobj::weak(value), gobj::weak(reset), state, label->key});
    gobj::connect(value, "clicked", [row_state](GtkButton* b) { on_shortcut_button_clicked(b, row_state); });
    gobj::connect(reset, "clicked", [row_state](GtkButton* b) { reset_shortcut(b, row_state); });
    return row;
}

void on_tab_modifier_selected(AdwComboRow* row, const app::StatePtr& state) {
    const std::uint32_t p = adw_combo_row_get_selected(row);
    // A position outside the choices, GTK_INVALID_LIST_POSITION among them, changes neither the
    // subtitle nor the setting.
    if (p >= TAB_MODIFIER_CHOICES.size()) return;
    const std::string_view m = TAB_MODIFIER_CHOICES[p];
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), tab_modifier_subtitle(m).c_str());
    app::set_setting(*state, &Settings::tab_modifier, std::string(m));
}

void on_tab_arrow_modifier_selected(AdwComboRow* row, const app::StatePtr& state) {
    const std::uint32_t p = adw_combo_row_get_selected(row);
    if (p >= TAB_ARROW_CHOICES.size()) return;
    const std::string_view m = TAB_ARROW_CHOICES[p];
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), tab_arrow_subtitle(m).c_str());
    // Both fields are written in one update: the boolean is true for any choice except
    // keymap::OFF, so the two always agree.
    app::update_settings(*state, [m](Settings& s) {
        s.ctrl_arrow_tab_navigation = m != keymap::OFF;
        s.tab_arrow_modifier = std::string(m);
    });
}

void on_split_arrow_modifier_selected(AdwComboRow* row, const app::StatePtr& state) {
    const std::uint32_t p = adw_combo_row_get_selected(row);
    if (p >= SPLIT_ARROW_CHOICES.size()) return;
    const std::string_view m = SPLIT_ARROW_CHOICES[p];
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), split_arrow_subtitle(m).c_str());
    app::set_setting(*state, &Settings::split_arrow_modifier, std::string(m));
}

void on_new_tab_action_selected(const app::StatePtr& state, std::uint32_t position) {
    // An out-of-range position, including GTK_INVALID_LIST_POSITION, writes nothing.
    if (position >= NEW_TAB_ACTIONS.size()) return;
    app::set_setting(*state, &Settings::new_tab_shortcut_action, std::string(NEW_TAB_ACTIONS[position].value));
}

void on_app_shortcuts_in_terminal_toggled(const app::StatePtr& state, bool active) {
    app::set_setting(*state, &Settings::app_shortcuts_in_terminal, active);
}

void on_copy_on_select_toggled(const app::StatePtr& state, bool active) {
    app::set_setting(*state, &Settings::copy_on_select, active);
}

AdwPreferencesPage* build_shortcuts_page(const app::StatePtr& state) {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    // A copy, so no borrow stays open while rows are built and callbacks are connected.
    const Settings s = state->store.borrow()->settings;

    AdwPreferencesGroup* tabs = group("Tabs und Sitzungen", "Öffnen und Wechseln von Verbindungs-Tabs");
    add_shortcut_rows(tabs, state, {"shortcut_new_tab", "shortcut_next_tab", "shortcut_prev_tab"});

    const std::uint32_t tab_mod = position_of(TAB_MODIFIER_CHOICES, s.tab_modifier);
    add(tabs, modifier_combo("pref-tab-modifier", "Tab direkt wählen", texts_of(TAB_MODIFIER_CHOICES), tab_mod,
                             tab_modifier_subtitle(TAB_MODIFIER_CHOICES[tab_mod]), state, on_tab_modifier_selected));

    // The stored modifier takes precedence; when it is empty, the boolean picks "Ctrl" or
    // keymap::OFF. Example: an empty tab_arrow_modifier with ctrl_arrow_tab_navigation true
    // selects the "Ctrl" entry.
    const std::string arrow_choice = !s.tab_arrow_modifier.empty()   ? s.tab_arrow_modifier
                                     : s.ctrl_arrow_tab_navigation ? std::string("Ctrl")
                                                                     : std::string(keymap::OFF);
    const std::uint32_t arrow = position_of(TAB_ARROW_CHOICES, arrow_choice);
    add(tabs, modifier_combo("pref-ctrl-arrow-tabs", "Tab-Wechsel mit Pfeiltasten", texts_of(TAB_ARROW_CHOICES), arrow,
                             tab_arrow_subtitle(TAB_ARROW_CHOICES[arrow]), state, on_tab_arrow_modifier_selected));

    std::vector<std::string> actions;
    for (const auto& a : NEW_TAB_ACTIONS) actions.emplace_back(a.label);
    // "split_h" maps to position 1, "split_v" to position 2, and any other stored value, including
    // an empty one, to 0.
    const std::uint32_t action = s.new_tab_shortcut_action == "split_h"   ? 1
                                 : s.new_tab_shortcut_action == "split_v" ? 2
                                                                          : 0;
    add(tabs, combo_row("pref-new-tab-action", "Relais-Auswahl öffnet in", "Gilt für Strg+Umschalt+N",
                        std::move(actions), action,
                        [state](std::uint32_t p) { on_new_tab_action_selected(state, p); }));
    add(tabs, switch_row("pref-app-shortcuts-in-terminal", "Strg+N auch im Terminal abfangen",
                         "Aus: im Terminal erreicht Strg+N das Terminal bzw. die SSH-Sitzung. Strg+, öffnet immer die "
                         "Einstellungen.",
                         s.app_shortcuts_in_terminal,
                         [state](bool on) { on_app_shortcuts_in_terminal_toggled(state, on); }));

    AdwPreferencesGroup* panes = group("Bereiche (Split)", "Teilen, Hinzufügen und Synchronisieren von Terminalbereichen");
    add_shortcut_rows(panes, state,
                      {"shortcut_split_h", "shortcut_split_v", "shortcut_add_pane", "shortcut_sync_panes",
                       "shortcut_single_mode"});
    // An empty stored modifier is shown as "Shift"; nothing is written until the user changes the
    // selection.
    const std::uint32_t split =
        position_of(SPLIT_ARROW_CHOICES, s.split_arrow_modifier.empty() ? std::string("Shift") : s.split_arrow_modifier);
    add(panes, modifier_combo("pref-split-arrow-nav", "Bereichs-Wechsel mit Pfeiltasten", texts_of(SPLIT_ARROW_CHOICES),
                              split, split_arrow_subtitle(SPLIT_ARROW_CHOICES[split]), state,
                              on_split_arrow_modifier_selected));

    AdwPreferencesGroup* window = group("Fenster und Ansicht", "Leisten und Vollbild");
    add_shortcut_rows(window, state,
                      {"shortcut_toggle_left_sidebar", "shortcut_toggle_right_sidebar", "shortcut_fullscreen",
                       "shortcut_toggle_headerbar"});

    AdwPreferencesGroup* clipboard = group("Zwischenablage", "");
    add_shortcut_rows(clipboard, state, {"copy_shortcut", "paste_shortcut"});
    add(clipboard, switch_row("pref-copy-on-select", "Beim Markieren kopieren",
                              "Markierter Text landet sofort in der Zwischenablage", s.copy_on_select,
                              [state](bool on) { on_copy_on_select_toggled(state, on); }));

    // The groups appear on the page in this order.
    for (auto* g : {tabs, panes, window, clipboard}) adw_preferences_page_add(page, g);
    return page;
}

}  // namespace prefs::shortcuts
