// The shortcuts page and its recorder against a real store and real
// widgets: what the rows show, what a change stores, and what a key press
// records.

#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/prefs/shortcuts.hpp"

#include "core/model/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace shell_test;
namespace sc = prefs::shortcuts;

namespace {

// Gives write access straight to the store's settings, so a case can seed values before the page
// is built without going through the page's own handlers.
Settings& settings_of(const app::StatePtr& state) { return state->store.borrow_mut()->settings; }

// Reads the stored text of a shortcut by its settings key through sc::shortcut_value, the same
// lookup the page uses, so the tests compare what the page would show.
std::string stored(const app::StatePtr& state, std::string_view key) {
    return sc::shortcut_value(state->store.borrow()->settings, key);
}

// Counts settings events while it lives.
struct EventCounter {
    app::StatePtr state;
    std::uint64_t id;
    // Held by a shared_ptr captured by value in the subscribed lambda, so the callback increments
    // the same counter that the test later reads through `events.count`.
    std::shared_ptr<int> count = std::make_shared<int>(0);
    explicit EventCounter(app::StatePtr s) : state(std::move(s)) {
        // Only SettingsChanged is counted; any other StateEvent is ignored, so the count is
        // exactly the number of settings notifications.
        id = app::subscribe(*state, [count = count](app::StateEvent e) {
            if (e == app::StateEvent::SettingsChanged) ++*count;
        });
    }
    // Unsubscribing here keeps one case's callback from counting events raised by the next case.
    ~EventCounter() { app::unsubscribe(*state, id); }
};

// A page kept alive (and sunk) for the test.
struct Page {
    gobj::Ref<AdwPreferencesPage> page;
    // The reference from build_shortcuts_page is adopted, so the widget tree stays alive for as
    // long as this Page and is released with it.
    explicit Page(const app::StatePtr& state) : page(gobj::Ref<AdwPreferencesPage>::adopt(sc::build_shortcuts_page(state))) {}
    // Looks up a descendant of the page by its widget name, such as "pref-tab-modifier" or
    // "shortcut-reset-<key>".
    GtkWidget* named(const char* name) const { return find_by_name(GTK_WIDGET(page.get()), name); }
};

std::string subtitle(GtkWidget* row) { return adw_action_row_get_subtitle(ADW_ACTION_ROW(row)); }

GtkEventController* capture_key_controller(GtkWidget* widget) {
    // gtk_widget_observe_controllers returns a new reference to a live list model, which take_full
    // releases on return.
    gobj::Ref<GListModel> controllers = gobj::Ref<GListModel>::take_full(gtk_widget_observe_controllers(widget));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i));
        // Drops the extra reference added by g_list_model_get_item; the widget keeps owning its
        // controllers, so the returned pointer is borrowed.
        g_object_unref(c);
        // Only a key controller in the capture phase qualifies, because that is the one that sees
        // a key before the dialog's focused child does.
        if (GTK_IS_EVENT_CONTROLLER_KEY(c) && gtk_event_controller_get_propagation_phase(c) == GTK_PHASE_CAPTURE)
            return c;
    }
    return nullptr;
}

}  // namespace

// Catches a wrong key text: shifted symbols, lone modifiers, renamed keys
// and the modifier order of the stored text.
TEST(ShortcutRecorder, KeyPressToText) {
    struct Case {
        guint keyval;
        GdkModifierType mods;
        std::optional<std::string> text;
    };
    // Short names keep the case table below readable; W stands for the Super key.
    const auto C = GDK_CONTROL_MASK, S = GDK_SHIFT_MASK, A = GDK_ALT_MASK, W = GDK_SUPER_MASK;
    const std::vector<Case> cases = {
        {GDK_KEY_Control_L, C, std::nullopt},
        {GDK_KEY_Shift_R, S, std::nullopt},
        {GDK_KEY_ISO_Level3_Shift, GdkModifierType(0), std::nullopt},
        {GDK_KEY_a, GdkModifierType(0), "A"},
        {GDK_KEY_A, GdkModifierType(C | S), "Ctrl+Shift+A"},
        {GDK_KEY_percent, GdkModifierType(C | S), "Ctrl+%"},
        {GDK_KEY_quotedbl, GdkModifierType(C | S), "Ctrl+\""},
        {GDK_KEY_Tab, C, "Ctrl+Tab"},
        {GDK_KEY_ISO_Left_Tab, GdkModifierType(C | S), "Ctrl+Shift+Tab"},
        {GDK_KEY_Escape, C, "Ctrl+Escape"},
        {GDK_KEY_F9, GdkModifierType(0), "F9"},
        {GDK_KEY_Return, A, "Alt+Return"},
        {GDK_KEY_space, W, "Super+space"},
        {GDK_KEY_BackSpace, C, "Ctrl+BackSpace"},
        {GDK_KEY_t, GdkModifierType(C | S | A | W), "Ctrl+Alt+Shift+Super+T"},
        // Caps Lock and mouse buttons are no part of a shortcut.
        {GDK_KEY_b, GdkModifierType(C | GDK_LOCK_MASK | GDK_BUTTON1_MASK), "Ctrl+B"},
    };
    // std::nullopt means nothing is recorded. Ctrl+Shift with percent gives "Ctrl+%": Shift is
    // dropped when it only produced the symbol. Ctrl+Shift with A keeps Shift, and the modifier
    // order is Ctrl, Alt, Shift, Super.
    for (const auto& c : cases) {
        EXPECT_EQ(sc::shortcut_text_for_event(c.keyval, c.mods), c.text) << gdk_keyval_name(c.keyval);
    }
}

// Catches a store that skips the canonical form, the conflict rule or the
// "no event when nothing changes" rule.
TEST(ShortcutsPage, ApplyShortcut) {
    struct Case {
        const char* what;
        std::function<void(Settings&)> prepare;
        std::string key;
        std::string text;
        std::string expect_stored;
        std::optional<std::string> error;
        int events;
    };
    // Fields are what, prepare, key, text, expect_stored, error, events. For example, sync_panes
    // already holds Ctrl+Shift+A, so "ctrl+shift+a" normalizes to the same text and yields 0
    // events.
    const std::vector<Case> cases = {
        {"same shortcut typed in lower case", {}, "shortcut_sync_panes", "ctrl+shift+a", "Ctrl+Shift+A", {}, 0},
        {"canonical form stored", {}, "shortcut_add_pane", "  shift+ctrl+y ", "Ctrl+Shift+Y", {}, 1},
        {"taken by copy", {}, "paste_shortcut", "Ctrl+Shift+C", "Ctrl+Shift+V",
         "Kürzel bereits belegt durch „Kopieren“", 0},
        {"unknown modifier", {}, "paste_shortcut", " Foo+A ", "Ctrl+Shift+V", "Ungültiges Tastenkürzel: Foo+A", 0},
        {"empty for a key with a default", {}, "copy_shortcut", "", "Ctrl+Shift+C", "Ungültiges Tastenkürzel: ", 0},
        {"two others share a text, K differs",
         [](Settings& s) { s.shortcut_split_h = s.shortcut_split_v = "Ctrl+Alt+S"; }, "shortcut_single_mode",
         "Ctrl+Alt+Q", "Ctrl+Alt+Q", {}, 1},
        // The next and previous tab have an empty default; the empty text
        // switches them off again instead of being refused.
        {"empty for next tab", [](Settings& s) { s.shortcut_next_tab = "Ctrl+Page_Down"; }, "shortcut_next_tab", "",
         "", {}, 1},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh config, so a stored change or a prepared setting never
        // leaks into the next case.
        auto config = fresh_config();
        if (c.prepare) c.prepare(settings_of(config->state));
        // Created after prepare, so the count covers only what apply_shortcut itself raises.
        EventCounter events(config->state);
        auto result = sc::apply_shortcut(config->state, c.key, c.text);
        if (c.error) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(result) << c.what << ": " << result.error();
            EXPECT_EQ(*result, c.expect_stored) << c.what;
        }
        // Checked on both branches: a refused text must leave the earlier value in the store
        // untouched.
        EXPECT_EQ(stored(config->state, c.key), c.expect_stored) << c.what;
        EXPECT_EQ(*events.count, c.events) << c.what;
    }
}

// Catches combos that show the wrong choice for texts outside their lists
// or for the old arrow-navigation flag.
TEST(ShortcutsPage, CombosShowTheSettings) {
    struct Case {
        std::function<void(Settings&)> prepare;
        const char* row;
        guint position;
        std::string subtitle;
    };
    // Unlisted texts fall back to position 0, as with "ctrl" and "whatever". An empty
    // tab_arrow_modifier is resolved by the flag: false gives 4 (disabled) and true gives 0
    // (Ctrl). An empty split modifier also gives 0.
    const std::vector<Case> cases = {
        {[](Settings& s) { s.tab_modifier = "ctrl"; }, "pref-tab-modifier", 0, "Alt + 1…9 (9 = letzter Tab)"},
        {[](Settings& s) { s.tab_modifier = "Alt+Shift"; }, "pref-tab-modifier", 5,
         "Alt+Shift + 1…9 (9 = letzter Tab)"},
        {[](Settings& s) { s.tab_arrow_modifier = "", s.ctrl_arrow_tab_navigation = false; }, "pref-ctrl-arrow-tabs", 4,
         "Pfeiltasten-Tab-Wechsel ist deaktiviert"},
        {[](Settings& s) { s.tab_arrow_modifier = "", s.ctrl_arrow_tab_navigation = true; }, "pref-ctrl-arrow-tabs", 0,
         "Ctrl + Links/Hoch bzw. Rechts/Runter"},
        {[](Settings& s) { s.tab_arrow_modifier = "Alt", s.ctrl_arrow_tab_navigation = false; }, "pref-ctrl-arrow-tabs",
         2, "Alt + Links/Hoch bzw. Rechts/Runter"},
        {[](Settings& s) { s.split_arrow_modifier = ""; }, "pref-split-arrow-nav", 0,
         "Shift + Pfeiltasten wechselt den aktiven Bereich"},
        {[](Settings& s) { s.split_arrow_modifier = "Deaktiviert"; }, "pref-split-arrow-nav", 5,
         "Splitnavigation mit Pfeiltasten ist deaktiviert"},
        {[](Settings& s) { s.new_tab_shortcut_action = "whatever"; }, "pref-new-tab-action", 0,
         "Gilt für Strg+Umschalt+N"},
        {[](Settings& s) { s.new_tab_shortcut_action = "split_v"; }, "pref-new-tab-action", 2,
         "Gilt für Strg+Umschalt+N"},
    };
    for (const auto& c : cases) {
        auto config = fresh_config();
        c.prepare(settings_of(config->state));
        // Copied before the page exists so any write made while building it shows as a difference;
        // this relies on Settings' operator==.
        const Settings before = config->state->store.borrow()->settings;
        Page page(config->state);
        GtkWidget* row = page.named(c.row);
        ASSERT_TRUE(row) << c.row;
        EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(row)), c.position) << c.row;
        EXPECT_EQ(subtitle(row), c.subtitle) << c.row;
        // Building the page writes nothing.
        EXPECT_EQ(config->state->store.borrow()->settings, before) << c.row;
    }
}

// Catches a combo or switch that stores the wrong value or forgets the
// arrow-navigation flag.
TEST(ShortcutsPage, ChoicesStoreTheirSettings) {
    auto config = fresh_config();
    const auto& state = config->state;
    Page page(state);
    // Copies the settings on every call, so each EXPECT sees the store after the latest change.
    const auto settings = [&] { return state->store.borrow()->settings; };

    adw_combo_row_set_selected(ADW_COMBO_ROW(page.named("pref-tab-modifier")), 4);
    EXPECT_EQ(settings().tab_modifier, "Ctrl+Shift");
    EXPECT_EQ(subtitle(page.named("pref-tab-modifier")), "Ctrl+Shift + 1…9 (9 = letzter Tab)");

    // Position 1 stores "Shift" and keeps the arrow-navigation flag true; position 4 stores
    // "Deaktiviert" and clears the flag, so both fields always change together.
    adw_combo_row_set_selected(ADW_COMBO_ROW(page.named("pref-ctrl-arrow-tabs")), 1);
    EXPECT_EQ(settings().tab_arrow_modifier, "Shift");
    EXPECT_TRUE(settings().ctrl_arrow_tab_navigation);
    adw_combo_row_set_selected(ADW_COMBO_ROW(page.named("pref-ctrl-arrow-tabs")), 4);
    EXPECT_EQ(settings().tab_arrow_modifier, "Deaktiviert");
    EXPECT_FALSE(settings().ctrl_arrow_tab_navigation);

    adw_combo_row_set_selected(ADW_COMBO_ROW(page.named("pref-split-arrow-nav")), 5);
    EXPECT_EQ(settings().split_arrow_modifier, "Deaktiviert");
    EXPECT_EQ(subtitle(page.named("pref-split-arrow-nav")), "Splitnavigation mit Pfeiltasten ist deaktiviert");

    adw_combo_row_set_selected(ADW_COMBO_ROW(page.named("pref-new-tab-action")), 1);
    EXPECT_EQ(settings().new_tab_shortcut_action, "split_h");

    // Setting "active" fires the switch's notify handler just as a click would, so the store is
    // updated at once.
    g_object_set(page.named("pref-app-shortcuts-in-terminal"), "active", TRUE, nullptr);
    EXPECT_TRUE(settings().app_shortcuts_in_terminal);
    g_object_set(page.named("pref-copy-on-select"), "active", TRUE, nullptr);
    EXPECT_TRUE(settings().copy_on_select);

    // Nothing selected: the handlers leave the settings alone.
    const Settings before = settings();
    // GTK_INVALID_LIST_POSITION means no selection, the one combo state the handlers must skip.
    adw_combo_row_set_selected(ADW_COMBO_ROW(page.named("pref-tab-modifier")), GTK_INVALID_LIST_POSITION);
    EXPECT_EQ(settings(), before);
}

// Catches a reset button that shows at the default, fails to restore it,
// or cannot clear a shortcut whose default is none.
TEST(ShortcutsPage, RowButtonsAndReset) {
    auto config = fresh_config([](const std::filesystem::path&) {});
    const auto& state = config->state;
    // Seeded before the page is built, because the rows read their labels and reset visibility
    // only from the settings present at that time.
    settings_of(state).shortcut_sync_panes = "Ctrl+Alt+Y";
    settings_of(state).shortcut_next_tab = "Ctrl+Page_Down";
    Page page(state);

    auto* next_value = GTK_BUTTON(page.named("shortcut-shortcut_next_tab"));
    EXPECT_STREQ(gtk_button_get_label(next_value), "Ctrl+Page_Down");
    // Ctrl+Page_Down differs from next_tab's empty default, so its reset button shows; prev_tab
    // still sits at its empty default, so its reset button is hidden and its label is empty.
    EXPECT_TRUE(gtk_widget_get_visible(page.named("shortcut-reset-shortcut_next_tab")));
    EXPECT_FALSE(gtk_widget_get_visible(page.named("shortcut-reset-shortcut_prev_tab")));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.named("shortcut-shortcut_prev_tab"))), "");

    g_signal_emit_by_name(page.named("shortcut-reset-shortcut_sync_panes"), "clicked");
    // Reset restores sync_panes' default Ctrl+Shift+A and refreshes the row's label and reset
    // button along with the store.
    EXPECT_EQ(stored(state, "shortcut_sync_panes"), "Ctrl+Shift+A");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.named("shortcut-shortcut_sync_panes"))), "Ctrl+Shift+A");
    EXPECT_FALSE(gtk_widget_get_visible(page.named("shortcut-reset-shortcut_sync_panes")));

    g_signal_emit_by_name(page.named("shortcut-reset-shortcut_next_tab"), "clicked");
    // A key whose default is empty is reset to "", which switches the shortcut off rather than
    // being refused.
    EXPECT_EQ(stored(state, "shortcut_next_tab"), "");
    EXPECT_STREQ(gtk_button_get_label(next_value), "");
    EXPECT_FALSE(gtk_widget_get_visible(page.named("shortcut-reset-shortcut_next_tab")));
}

// Catches a recorder that records Tab or Escape without a modifier, stores
// before "Übernehmen", keeps a stale conflict message, or leaves the row's
// button showing the old text.
TEST(ShortcutRecorder, RecordsAndApplies) {
    auto config = fresh_config();
    const auto& state = config->state;
    HostWindow host;
    Page page(state);
    // The page is put in a presented preferences window, transient for the host, because the
    // recorder dialog opens over that window and the test needs it mapped.
    AdwPreferencesWindow* prefs_window = ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
    gtk_window_set_transient_for(GTK_WINDOW(prefs_window), host.window);
    adw_preferences_window_add(prefs_window, page.page.get());
    gtk_window_present(GTK_WINDOW(prefs_window));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(prefs_window)); }));

    auto open = [&](const char* key) {
        g_signal_emit_by_name(page.named((std::string("shortcut-") + key).c_str()), "clicked");
        GtkWindow* dialog = nullptr;
        // Polls until the window's visible dialog is also mapped, since the dialog can exist
        // before it is shown.
        EXPECT_TRUE(run_until([&] {
            dialog = compat::visible_dialog(GTK_WINDOW(prefs_window));
            return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
        }));
        return dialog;
    };
    auto press = [](GtkWindow* dialog, guint keyval, GdkModifierType mods) {
        gboolean handled = FALSE;
        // Emits key-pressed straight on the capture controller with keycode 0; the handler's
        // return value tells whether the recorder took the key or left it to propagate.
        g_signal_emit_by_name(capture_key_controller(GTK_WIDGET(dialog)), "key-pressed", keyval, 0u, mods, &handled);
        return handled != FALSE;
    };
    auto value_of = [](GtkWindow* dialog) {
        return std::string(gtk_label_get_text(GTK_LABEL(find_by_name(GTK_WIDGET(dialog), "recorder-value"))));
    };
    // The weak reference is taken before the action that closes the dialog.
    auto closed = [&](const gobj::WeakRef<GtkWindow>& weak) {
        return run_until([&] {
            auto d = weak.lock();
            return !d || !compat::dialog_is_open(d.get());
        });
    };

    GtkWindow* dialog = open("paste_shortcut");
    ASSERT_TRUE(dialog);
    gobj::WeakRef<GtkWindow> dialog_ref(dialog);
    EXPECT_EQ(value_of(dialog), "Ctrl+Shift+V");
    GtkWidget* error = find_by_name(GTK_WIDGET(dialog), "recorder-error");

    struct Press {
        guint keyval;
        GdkModifierType mods;
        bool handled;
        std::string value;
    };
    const auto C = GDK_CONTROL_MASK, S = GDK_SHIFT_MASK;
    // Lone modifiers, and Tab, Shift+Tab or Return without Ctrl, return false and leave the shown
    // value alone. With Ctrl, Tab and Escape are recorded like any other key.
    const std::vector<Press> presses = {
        {GDK_KEY_Control_L, C, false, "Ctrl+Shift+V"},
        {GDK_KEY_Tab, GdkModifierType(0), false, "Ctrl+Shift+V"},
        {GDK_KEY_ISO_Left_Tab, S, false, "Ctrl+Shift+V"},
        {GDK_KEY_Return, GdkModifierType(0), false, "Ctrl+Shift+V"},
        {GDK_KEY_Tab, C, true, "Ctrl+Tab"},
        {GDK_KEY_Escape, C, true, "Ctrl+Escape"},
        {GDK_KEY_percent, GdkModifierType(C | S), true, "Ctrl+%"},
        {GDK_KEY_C, GdkModifierType(C | S), true, "Ctrl+Shift+C"},
    };
    for (const auto& p : presses) {
        EXPECT_EQ(press(dialog, p.keyval, p.mods), p.handled) << gdk_keyval_name(p.keyval);
        EXPECT_EQ(value_of(dialog), p.value) << gdk_keyval_name(p.keyval);
    }
    // Recording alone stores nothing; only "Übernehmen" writes to the store.
    EXPECT_EQ(stored(state, "paste_shortcut"), "Ctrl+Shift+V");

    // Ctrl+Shift+C is copy's: the message shows and the dialog stays.
    GtkWidget* ok = find_by_name(GTK_WIDGET(dialog), "dlg-ok");
    // Ctrl+Shift+C belongs to copy, so apply_shortcut refuses it; the dialog shows the refusal and
    // stays open with the old value still stored.
    g_signal_emit_by_name(ok, "clicked");
    EXPECT_TRUE(gtk_widget_get_visible(error));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(error)), "Kürzel bereits belegt durch „Kopieren“");
    EXPECT_TRUE(compat::dialog_is_open(dialog));
    EXPECT_EQ(stored(state, "paste_shortcut"), "Ctrl+Shift+V");

    // Another key hides the message; "Übernehmen" stores it and updates the row.
    EXPECT_TRUE(press(dialog, GDK_KEY_P, GdkModifierType(C | S)));
    // A new key press hides a message left from an earlier refusal.
    EXPECT_FALSE(gtk_widget_get_visible(error));
    g_signal_emit_by_name(ok, "clicked");
    EXPECT_EQ(stored(state, "paste_shortcut"), "Ctrl+Shift+P");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.named("shortcut-paste_shortcut"))), "Ctrl+Shift+P");
    EXPECT_TRUE(gtk_widget_get_visible(page.named("shortcut-reset-paste_shortcut")));
    EXPECT_TRUE(closed(dialog_ref));

    // The default button fills in the default without storing it; Escape
    // closes without storing either.
    dialog = open("paste_shortcut");
    ASSERT_TRUE(dialog);
    // The same weak reference is pointed at the new dialog before the action that closes it.
    dialog_ref.set(dialog);
    g_signal_emit_by_name(find_by_name(GTK_WIDGET(dialog), "recorder-default"), "clicked");
    // The default button fills in Ctrl+Shift+V while the store keeps Ctrl+Shift+P from before.
    EXPECT_EQ(value_of(dialog), "Ctrl+Shift+V");
    // Escape with no modifier is handled and closes the dialog, and nothing is applied.
    EXPECT_TRUE(press(dialog, GDK_KEY_Escape, GdkModifierType(0)));
    EXPECT_TRUE(closed(dialog_ref));
    EXPECT_EQ(stored(state, "paste_shortcut"), "Ctrl+Shift+P");

    // Destroying the window also releases its own reference to the page, which the Page object
    // still holds.
    gtk_window_destroy(GTK_WINDOW(prefs_window));
}
