/*
 * Routes user text into libadwaita widgets that read markup. escape runs GLib's markup escaper,
 * one_line flattens line breaks and caps the length, and the setters pass escaped text to toasts,
 * group descriptions and tab tooltips.
 */
#include "ui/markup.hpp"

#include "ui/gobj.hpp"

namespace markup {

std::string escape(std::string_view text) {
    // The size is passed explicitly, so a view without a terminating NUL is read only up to its
    // end.
    return gobj::take_string(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR directly before an LF is skipped, so the pair becomes a single space, taken from
        // the LF.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            out += ' ';
        } else if (text.substr(i, 2) == "\xC2\x85") {  // NEL
            out += ' ';
            ++i;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            out += ' ';
            i += 2;
        } else {
            out += c;
        }
    }
    std::size_t chars = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Continuation bytes are not counted, so the cut always falls on a character boundary. For
        // example, with a limit of 2, "aéb" becomes "aé…".
        if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars++ == MAX_LINE_CHARS) {
            out.resize(i);
            out += "…";
            break;
        }
    }
    return out;
}

AdwToast* toast(std::string_view text) { return adw_toast_new(escape(text).c_str()); }

void plain_row(AdwPreferencesRow* row) { adw_preferences_row_set_use_markup(row, FALSE); }

void set_group_description(AdwPreferencesGroup* group, std::string_view text) {
    adw_preferences_group_set_description(group, escape(text).c_str());
}

void set_tab_tooltip(AdwTabPage* page, std::string_view text) {
    adw_tab_page_set_tooltip(page, escape(text).c_str());
}

}  // namespace markup
