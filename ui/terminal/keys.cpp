// The keys a terminal pane takes before VTE sees them (zoom, copy, paste)
// and the copy-on-select rule.

#include "ui/terminal/terminal.hpp"

#include "ui/terminal/appearance.hpp"

#include <vte/vte.h>

#include <algorithm>
#include <initializer_list>

namespace {

// True when keyval equals any keysym in the short literal list.
bool is_key(guint keyval, std::initializer_list<guint> keys) {
    return std::find(keys.begin(), keys.end(), keyval) != keys.end();
}

// Copies the selection as plain text, without formatting.
void copy_text(VteTerminal* terminal) { vte_terminal_copy_clipboard_format(terminal, VTE_FORMAT_TEXT); }

}  // namespace

bool terminal::is_enter(guint keyval) {
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Returns true when the key was consumed, so the caller stops the event before VTE sees it. False
// lets it through to VTE.
bool terminal::handle_terminal_key(VteTerminal* terminal, const keymap::ClipboardKeys& keys, guint keyval,
                                   GdkModifierType state) {
    const bool ctrl = (state & GDK_CONTROL_MASK) != 0;
    const bool shift = (state & GDK_SHIFT_MASK) != 0;
    const bool alt = (state & GDK_ALT_MASK) != 0;

    // Zoom takes Ctrl without Alt. Shift is not checked, so Ctrl+Shift+plus zooms too. Example:
    // scale 1.0 becomes 1.1 on zoom in, never above 3.0.
    if (ctrl && !alt) {
        if (is_key(keyval, {GDK_KEY_plus, GDK_KEY_equal, GDK_KEY_KP_Add})) {
            vte_terminal_set_font_scale(terminal, zoom_in(vte_terminal_get_font_scale(terminal)));
            return true;
        }
        if (is_key(keyval, {GDK_KEY_minus, GDK_KEY_underscore, GDK_KEY_KP_Subtract})) {
            vte_terminal_set_font_scale(terminal, zoom_out(vte_terminal_get_font_scale(terminal)));
            return true;
        }
        if (is_key(keyval, {GDK_KEY_0, GDK_KEY_KP_0})) {
            vte_terminal_set_font_scale(terminal, 1.0);
            return true;
        }
    }

    using keymap::ClipboardKey;
    // Both cases are listed because with Shift held the uppercase keysym arrives.
    const bool key_c = is_key(keyval, {GDK_KEY_C, GDK_KEY_c});
    const bool key_v = is_key(keyval, {GDK_KEY_V, GDK_KEY_v});
    const bool only_ctrl = ctrl && !shift && !alt;
    if (key_c) {
        // Ctrl+Shift+C always copies. Ctrl+Alt+C copies only under AlsoCtrlAlt. Bare Ctrl+C copies
        // only under AlsoCtrl and only with a selection; otherwise it falls through to VTE and
        // reaches the child.
        if ((ctrl && shift && !alt) || (keys.copy == ClipboardKey::AlsoCtrlAlt && ctrl && alt) ||
            (keys.copy == ClipboardKey::AlsoCtrl && only_ctrl && vte_terminal_get_has_selection(terminal))) {
            copy_text(terminal);
            return true;
        }
    }
    if (key_v) {
        // Same rules as copy, except bare Ctrl+V needs no selection.
        if ((ctrl && shift && !alt) || (keys.paste == ClipboardKey::AlsoCtrlAlt && ctrl && alt) ||
            (keys.paste == ClipboardKey::AlsoCtrl && only_ctrl)) {
            vte_terminal_paste_clipboard(terminal);
            return true;
        }
    }
    return false;
}

// Derives the clipboard keys from the settings on every call.
bool terminal::handle_terminal_key(VteTerminal* terminal, const Settings& settings, guint keyval,
                                   GdkModifierType state) {
    return handle_terminal_key(terminal, keymap::clipboard_keys(settings), keyval, state);
}

// Copies only while a selection exists, so clearing one leaves the clipboard unchanged.
void terminal::on_selection_changed(VteTerminal* terminal, const keymap::ClipboardKeys& keys) {
    if (keys.copy_on_select && vte_terminal_get_has_selection(terminal)) copy_text(terminal);
}
