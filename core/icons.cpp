/*
 * Resolves stored relay icon keys against CATALOGUE, falling back to the server row for empty or
 * unknown keys.
 */
#include "core/icons.hpp"

#include "base/text.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace icons {

namespace {

// Searched on each call. A catalogue without a "server" row stops the process, since every lookup
// depends on it.
const IconInfo& fallback_row() {
    for (const IconInfo& row : CATALOGUE) {
        if (row.key == "server") return row;
    }
    std::fputs("travena: server-Icon\n", stderr);
    std::abort();
}

IconChoice choice_of(const IconInfo& row, std::string label) { return {std::move(label), row.icon, row.glyph}; }

// The first character upper-cased, the rest lower-cased, the text otherwise
// as given (surrounding blanks stay).
std::string label_from_key(std::string_view key) {
    // Invalid UTF-8 is shown as given, since stepping by characters needs valid text.
    if (!g_utf8_validate_len(key.data(), key.size(), nullptr)) return std::string(key);
    auto first_len = static_cast<std::size_t>(g_utf8_next_char(key.data()) - key.data());
    return utf8_upper(key.substr(0, first_len)) + utf8_lower(key.substr(first_len));
}

}  // namespace

IconChoice icon_for_key(std::string_view key) {
    const IconInfo& fallback = fallback_row();
    if (key.empty()) return choice_of(fallback, std::string(fallback.label));
    // Lower-cased, then trimmed, so " Debian " matches "debian".
    const std::string wanted(trim_unicode(utf8_lower(key)));
    for (const IconInfo& row : CATALOGUE) {
        if (row.key == wanted) return choice_of(row, std::string(row.label));
    }
    // Unknown keys keep the server icon and glyph but show the untrimmed original key as the
    // label: "mybox" gives "Mybox".
    return choice_of(fallback, label_from_key(key));
}

}  // namespace icons
