#pragma once
// A banner for libadwaita 1.2, which lacks AdwBanner (1.3): a title and an
// optional button on a strip that slides in and out. The title is plain text.
// Properties "title", "button-label" and "revealed"; signal "button-clicked".

#include <adwaita.h>

#include <string_view>

G_BEGIN_DECLS
#define TRAVENA_TYPE_BANNER (travena_banner_get_type())
G_DECLARE_FINAL_TYPE(TravenaBanner, travena_banner, TRAVENA, BANNER, GtkWidget)
G_END_DECLS

namespace compat {

TravenaBanner* banner_new(std::string_view title);
void banner_set_title(TravenaBanner* banner, std::string_view title);
const char* banner_get_title(TravenaBanner* banner);
// An empty label hides the button.
void banner_set_button_label(TravenaBanner* banner, std::string_view label);
void banner_set_revealed(TravenaBanner* banner, bool revealed);
bool banner_get_revealed(TravenaBanner* banner);

}  // namespace compat
