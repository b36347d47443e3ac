#pragma once
// Input as the user gives it: real key events and clicks through the X
// server of the test (xdotool; keys go to the window under the pointer,
// which a shown main window covers at 100,100), and the terminal's input
// method committing on its own, as one that answers later than its key event
// (IBus) does.

#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace real_input {

// `args` as xdotool takes them after the pointer move: "key ctrl+space".
inline bool xdotool(const std::string& args) {
    const std::string command = "xdotool mousemove 100 100 " + args;
    return std::system(command.c_str()) == 0;
}

// Types `text` key by key; each character is its own key event.
inline bool type(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += "'";
    return xdotool("type --delay 20 -- " + quoted);
}

inline bool type_line(std::string_view text) { return type(text) && xdotool("key Return"); }

// A click of the first button at the centre of `rect`, given in root-window
// coordinates (screen::screen_bounds).
inline bool click_at(const graphene_rect_t& rect) {
    const int x = static_cast<int>(rect.origin.x + rect.size.width / 2);
    const int y = static_cast<int>(rect.origin.y + rect.size.height / 2);
    const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    return std::system(command.c_str()) == 0;
}

// The input-method context of the terminal that gets the keys, learnt
// from the commit of a typed key while it lives.
class InputMethodWatch {
public:
    InputMethodWatch() {
        g_type_class_ref(GTK_TYPE_IM_CONTEXT);
        signal_ = g_signal_lookup("commit", GTK_TYPE_IM_CONTEXT);
        hook_ = g_signal_add_emission_hook(signal_, 0, &InputMethodWatch::seen, this, nullptr);
    }
    ~InputMethodWatch() { g_signal_remove_emission_hook(signal_, hook_); }
    InputMethodWatch(const InputMethodWatch&) = delete;
    InputMethodWatch& operator=(const InputMethodWatch&) = delete;

    gobj::Ref<GtkIMContext> context() const { return context_.lock(); }

    // A commit outside any key event, as a later-answering input method
    // delivers it to VTE.
    bool commit(const char* text) const {
        auto im = context();
        if (!im) return false;
        g_signal_emit_by_name(im.get(), "commit", text);
        return true;
    }

private:
    static gboolean seen(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer data) {
        auto* self = static_cast<InputMethodWatch*>(data);
        auto* object = n_values > 0 ? static_cast<GObject*>(g_value_get_object(&values[0])) : nullptr;
        if (!GTK_IS_IM_MULTICONTEXT(object) || self->context_.alive()) return TRUE;
        GtkInputPurpose purpose = GTK_INPUT_PURPOSE_FREE_FORM;
        g_object_get(object, "input-purpose", &purpose, nullptr);
        if (purpose == GTK_INPUT_PURPOSE_TERMINAL) self->context_.set(GTK_IM_CONTEXT(object));
        return TRUE;
    }

    guint signal_ = 0;
    gulong hook_ = 0;
    gobj::WeakRef<GtkIMContext> context_;
};

}  // namespace real_input
