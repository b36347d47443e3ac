#pragma once
// The preferences window's search results for libadwaita 1.2, whose result
// rows read every text as markup: the page title ("Relais & Ordner") and a
// plain row title reach the row unescaped and its labels fail to parse.

#include <adwaita.h>

namespace compat {

// Takes over the result list of `window`'s search: the same rows found by
// the same rules, each showing its title as the found row does and the
// page and group it is on as plain text. Call once, after building.
void preferences_search_take_over(AdwPreferencesWindow* window);

}  // namespace compat
