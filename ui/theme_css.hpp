#pragma once
// The whole user interface follows the active terminal theme: the static
// application sheet "style.css" (priority 600) uses only libadwaita's named
// colours, and a sheet generated from the theme (priority 601) redefines
// them; the light or dark scheme follows the theme's background.

#include "ui/app/state.hpp"

#include "core/theme.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace theme_css {

inline constexpr guint APP_SHEET_PRIORITY = 600;
inline constexpr guint THEME_SHEET_PRIORITY = 601;

// Installs the application sheet (once), sets the colour scheme and replaces
// the theme sheet; without a display it does nothing. Callers release their
// borrows of the state first.
void apply(app::AppState& state);

std::string generate_css(const theme::Theme& theme, std::uint32_t sidebar_font_size, bool focus_border,
                         std::string_view focus_color);

double relative_luminance(theme::Rgba color);
double contrast_ratio(theme::Rgba a, theme::Rgba b);
// Palette entry 4 when it stands out from the background, else the foreground.
theme::Rgba accent_color(const theme::Theme& theme);

GdkRGBA active_accent_rgba(app::AppState& state);
theme::ThemeSet load_theme_set(app::AppState& state);

void install_app_stylesheet(GdkDisplay* display);
void install_theme_css(GdkDisplay* display, std::string_view css);

// The providers once installed, else null.
GtkCssProvider* app_stylesheet_provider();
GtkCssProvider* theme_provider();

}  // namespace theme_css
