// The small dialog that turns the next key press into a shortcut text.

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/prefs/shortcuts.hpp"

#include "base/text.hpp"
#include "core/model/settings.hpp"
#include "core/shortcut.hpp"

#include <algorithm>
#include <array>

namespace prefs::shortcuts {

namespace {

// Copied by value into each handler closure. Every handler first calls base.open with the weak
// refs it needs and returns at once when that yields nothing, as it does once the dialog has gone.
struct RecorderState {
    dialogs::DialogRecord base;
    gobj::WeakRef<GtkLabel> value;
    gobj::WeakRef<GtkButton> ok;
};

// Returning true consumes the key, so a recorded key does not also act on the focused widget.
// Returning false lets the dialog handle it as usual.
bool on_recorder_key(const RecorderState& w, guint keyval, GdkModifierType state) {
    auto open = w.base.open(w.value, w.ok);
    if (!open) return false;
    const auto& [parts, value, ok] = *open;
    const auto& error = parts.error;

    // Ctrl, Alt and Super decide whether a key keeps its dialog meaning. Shift does not, so
    // Shift+Tab still moves the focus, while Ctrl+Tab is recorded.
    if ((state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) == 0) {
        if (keyval == GDK_KEY_Escape) {
            dialogs::close_dialog(parts.dialog.get());
            return true;
        }
        // Without a modifier these keep their dialog meaning: moving the
        // focus and activating the focused button.
        static constexpr std::array<guint, 10> dialog_keys = {
            GDK_KEY_BackSpace, GDK_KEY_Tab,  GDK_KEY_Return, GDK_KEY_space, GDK_KEY_ISO_Left_Tab,
            GDK_KEY_Left,      GDK_KEY_Up,   GDK_KEY_Right,  GDK_KEY_Down,  GDK_KEY_KP_Enter,
        };
        // Example: a plain Return is not recorded but activates the focused OK button, while
        // Ctrl+Return is recorded as a shortcut.
        if (std::ranges::find(dialog_keys, keyval) != dialog_keys.end()) return false;
    }
    auto text = shortcut_text_for_event(keyval, state);
    if (!text) return false;
    dialogs::clear_error_label(error.get());
    gtk_label_set_text(value.get(), text->c_str());
    // Moving the focus to OK lets a following plain Return or space accept the recorded text.
    gtk_widget_grab_focus(GTK_WIDGET(ok.get()));
    return true;
}

// Only fills the label with the default text, which may be empty for keys without a default;
// nothing is stored until OK is pressed.
void on_recorder_default(const RecorderState& w, std::string_view key) {
    auto open = w.base.open(w.value);
    if (!open) return;
    const auto& [parts, value] = *open;
    dialogs::clear_error_label(parts.error.get());
    gtk_label_set_text(value.get(), shortcut_value(model::settings_default(), key).c_str());
}

// The label's text goes through apply_shortcut. On failure the message appears in the dialog,
// which stays open for another try; on success the row's buttons are updated before the dialog
// closes.
void on_recorder_apply(const RecorderState& w, std::string_view key, const ShortcutRowPtr& row) {
    auto open = w.base.open(w.value);
    if (!open) return;
    const auto& [parts, value] = *open;
    auto result = apply_shortcut(w.base.app, key, gtk_label_get_text(value.get()));
    if (!result) {
        dialogs::show_error_label(parts.error.get(), result.error());
        return;
    }
    update_shortcut_button(*row);
    dialogs::close_dialog(parts.dialog.get());
}

}  // namespace

// A modifier pressed on its own yields nothing, so holding Ctrl before the real key does not end
// the recording. The key name comes from the renames table, from a single character made upper
// case, or from the GDK keyval name as it stands. Example: Ctrl+Shift with keyval "a" gives key
// "A" with ctrl and shift set, and F9 alone gives "F9" with no modifiers.
std::optional<std::string> shortcut_text_for_event(guint keyval, GdkModifierType state) {
    static constexpr std::array<guint, 12> lone_modifiers = {
        GDK_KEY_Shift_L, GDK_KEY_Shift_R, GDK_KEY_Control_L, GDK_KEY_Control_R, GDK_KEY_Caps_Lock,
        GDK_KEY_Meta_L,  GDK_KEY_Meta_R,  GDK_KEY_Alt_L,     GDK_KEY_Alt_R,     GDK_KEY_Super_L,
        GDK_KEY_Super_R, GDK_KEY_ISO_Level3_Shift,
    };
    if (std::ranges::find(lone_modifiers, keyval) != lone_modifiers.end()) return std::nullopt;
    const char* raw = gdk_keyval_name(keyval);
    if (!raw) return std::nullopt;
    const std::string_view name(raw);

    struct Rename {
        std::string_view name;
        std::string_view text;
    };
    static constexpr Rename renames[] = {
        {"Tab", "Tab"},    {"ISO_Left_Tab", "Tab"}, {"plus", "+"},       {"minus", "-"},
        {"equal", "="},    {"space", "Space"},      {"percent", "%"},    {"quotedbl", "\""},
        {"BackSpace", "Backspace"}, {"asciicircum", "^"},
    };
    std::string key;
    if (auto it = std::ranges::find(renames, name, &Rename::name); it != std::end(renames)) {
        key = it->text;
    } else if (name.size() == 1) {
        key = utf8_upper(name);
    } else {
        key = name;
    }

    shortcut::Shortcut s;
    s.key = key;
    s.ctrl = (state & GDK_CONTROL_MASK) != 0;
    s.alt = (state & GDK_ALT_MASK) != 0;
    s.super = (state & GDK_SUPER_MASK) != 0;
    // Both are typed with Shift on most layouts; it is never part of their text.
    s.shift = (state & GDK_SHIFT_MASK) != 0 && key != "%" && key != "\"";
    return shortcut::format_shortcut(s);
}

// Does nothing when the button is not inside a window.
void on_shortcut_button_clicked(GtkButton* button, const ShortcutRowPtr& row) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    if (!root || !GTK_IS_WINDOW(root)) return;
    open_recorder(GTK_WINDOW(root), row->state, row->key, row);
}

void open_recorder(GtkWindow* parent, const app::StatePtr& state, std::string_view key, const ShortcutRowPtr& row) {
    // The dialog opens showing the currently stored text, which is empty when the key has none.
    const std::string current = shortcut_value(state->store.borrow()->settings, key);

    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_description(
        group, "Drücke die gewünschte Tastenkombination, zum Beispiel Ctrl+Shift+A oder F9. Esc bricht ab.");

    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(card, "card");
    // A text from settings.json may be of any length: it breaks anywhere,
    // and past two lines it ends in an ellipsis instead of sizing the dialog.
    auto* value = GTK_LABEL(g_object_new(GTK_TYPE_LABEL, "label", current.c_str(), "halign", GTK_ALIGN_CENTER,
                                         "margin-top", 14, "margin-bottom", 14, "margin-start", 12, "margin-end", 12,
                                         "wrap", TRUE, "wrap-mode", PANGO_WRAP_WORD_CHAR, "lines", 2, "ellipsize",
                                         PANGO_ELLIPSIZE_END, "max-width-chars", 20, "selectable", FALSE, "hexpand",
                                         TRUE, nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(value), "title-2");
    gtk_widget_add_css_class(GTK_WIDGET(value), "monospace");
    gtk_widget_set_name(GTK_WIDGET(value), "recorder-value");
    gtk_accessible_update_property(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   "Aufgenommenes Tastenkürzel", -1);
    gtk_box_append(GTK_BOX(card), GTK_WIDGET(value));

    GtkWidget* default_button = GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "label", "Standard", "halign",
                                                        GTK_ALIGN_CENTER, "tooltip-text", "Standardkürzel einsetzen",
                                                        nullptr));
    gtk_widget_add_css_class(default_button, "flat");
    gtk_widget_set_name(default_button, "recorder-default");

    adw_preferences_group_add(group, card);
    adw_preferences_group_add(group, default_button);
    adw_preferences_page_add(page, group);

    GtkLabel* error = dialogs::error_label("recorder-error");
    auto frame = dialogs::dialog_frame(shortcut_title(key), "Übernehmen", GTK_WIDGET(page), 380, error);

    const RecorderState widgets{dialogs::DialogRecord::of(state, parent, frame, error), gobj::weak(value),
                                gobj::weak(frame.ok)};
    gobj::connect(default_button, "clicked",
                  [widgets, key = std::string(key)](GtkButton*) { on_recorder_default(widgets, key); });

    GtkEventController* keys = gtk_event_controller_key_new();
    // The capture phase lets the dialog see each key before the focused child, such as the OK
    // button, can consume it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gobj::connect(keys, "key-pressed",
                  [widgets](GtkEventControllerKey*, guint keyval, guint, GdkModifierType mods) -> gboolean {
                      return on_recorder_key(widgets, keyval, mods);
                  });
    gtk_widget_add_controller(GTK_WIDGET(frame.dialog), keys);

    dialogs::connect_submit(frame, {}, [widgets, key = std::string(key), row] { on_recorder_apply(widgets, key, row); });

    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(parent));
    // OK starts out focused, so Return right away applies the unchanged current text.
    gtk_widget_grab_focus(GTK_WIDGET(frame.ok));
}

}  // namespace prefs::shortcuts
