#pragma once
// libadwaita 1.2 reads several texts as Pango markup: toast titles (always),
// preference group descriptions, preference row titles and subtitles (while
// "use-markup" is on, the default) and tab page tooltips. A relay name such as
// "a<b" or "R&D" would then vanish or break the widget, so every text that can
// carry user data reaches these widgets through this one helper.

#include <adwaita.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace markup {

// The text with &, <, >, ' and " escaped for a markup-reading widget.
std::string escape(std::string_view text);

// The text on one line: every line break (CR, LF, CR LF, VT, FF, NEL, and
// the Unicode line and paragraph separators) becomes one space. A name with
// a line break would otherwise make its row, tab or status line two lines
// tall. A text longer than MAX_LINE_CHARS characters is cut there and ends
// in "…".
std::string one_line(std::string_view text);

// Far more than any line shows. Pango measures a line in 32-bit units of
// 1/1024 pixel, so a line wider than about two million pixels overflows: a
// relay name of a million characters made its ellipsized label ask for
// 208,550 pixels. At this length a line stays below that for glyphs up to
// 128 pixels wide.
inline constexpr std::size_t MAX_LINE_CHARS = 16'384;

// A toast whose title shows `text` literally.
AdwToast* toast(std::string_view text);

// Turns markup off for a preferences row, so its title and subtitle are shown
// as given. For a row of user text this is the only safe way: an action
// row's subtitle getter returns the text as shown (already parsed), and the
// preferences window's search parses what it returns as markup once more, so
// an escaped "&amp;" comes back as a lone "&" there.
void plain_row(AdwPreferencesRow* row);

void set_group_description(AdwPreferencesGroup* group, std::string_view text);
void set_tab_tooltip(AdwTabPage* page, std::string_view text);

}  // namespace markup
