#include "ui/window/keys.hpp"

#include "ui/gtypes.hpp"
#include "ui/window/main_window.hpp"

// Placeholders until the dispatch exists: no shortcut matches and no key is
// consumed, so every key reaches the focused widget as before.

bool window::on_key_pressed(const WindowPtr&, guint, GdkModifierType) { return false; }
bool window::shortcut_matches_event(std::string_view, guint, GdkModifierType) { return false; }
std::string window::key_name_for_keyval(guint) { return {}; }
std::uint32_t window::parse_modifier_mask(std::string_view) { return 0; }
bool window::focus_in_terminal(const WindowPtr&) { return false; }

void window::add_string_action(const WindowPtr& w, const char* name, ActionHandler handler) {
    auto action = gobj::Ref<GSimpleAction>::adopt(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    auto activate = [handler](const WindowPtr& win, GSimpleAction*, GVariant* parameter) {
        if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
        handler(win, std::string(g_variant_get_string(parameter, nullptr)));
    };
    gobj::connect(action.get(), "activate", gobj::while_alive(WeakWindow(w), activate));
    g_action_map_add_action(G_ACTION_MAP(w->window), G_ACTION(action.get()));
}

// Placeholder: the nine actions come with the dialogs and tabs they open.
void window::register_window_actions(const WindowPtr&) {}
