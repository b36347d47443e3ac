#pragma once
// Keyboard dispatch of the main window and its window actions with a text
// parameter ("win.open-tab" and the others).

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace window {
struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;

// True when the key was consumed. `keycode` is the event's hardware
// keycode: the digit rule reads every level of it.
bool on_key_pressed(const WindowPtr& window, guint keyval, guint keycode, GdkModifierType state);
// The tab digit 1 to 9 of a key event: its keyval when that is a digit, else
// the first top-row digit on any level of its keycode in the display's
// keymap (a shifted digit arrives as "exclam"; on French layouts the digits
// need Shift). A keypad key is a digit only by its own keyval (Num Lock on).
// None for 0 and for keys without a digit.
std::optional<unsigned> tab_digit(GdkDisplay* display, guint keyval, guint keycode);
std::string key_name_for_keyval(guint keyval);
// The name shortcuts are matched against: key_name_for_keyval made
// canonical by shortcut::normalize_key_name ("+" as it is); none when no
// shortcut can name the key.
std::optional<std::string> canonical_key_name(guint keyval);
// Ctrl bit 0, Alt bit 8, Shift bit 16, Super bit 24.
std::uint32_t parse_modifier_mask(std::string_view text);
bool focus_in_terminal(const WindowPtr& window);

using ActionHandler = void (*)(const WindowPtr& window, const std::string& parameter);
// One window action with a text parameter; its handler runs only while the
// window exists and only with a text parameter.
void add_string_action(const WindowPtr& window, const char* name, ActionHandler handler);
// The nine actions, registered at build time.
void register_window_actions(const WindowPtr& window);

}  // namespace window
