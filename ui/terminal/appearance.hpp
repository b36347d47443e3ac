#pragma once
// What a terminal's settings and theme become before they reach VTE, and
// the zoom steps: plain values, so that the clamps and mappings can be
// checked where VTE would hide them behind clamps of its own (it keeps cell
// scales within [1.0, 2.0]); and how a terminal takes them on. Private to
// this folder: besides its own files only the folder's tests include it, for
// the values VTE hides.

#include "core/model/settings.hpp"
#include "core/theme.hpp"

#include <gtk/gtk.h>
#include <vte/vte.h>

#include <array>
#include <string>
#include <string_view>

namespace app {
struct AppState;
}

namespace terminal {

struct Appearance {
    GdkRGBA foreground;
    GdkRGBA background;  // alpha from background_opacity
    GdkRGBA cursor;
    std::array<GdkRGBA, 16> palette;
    std::string font_family;  // a Pango family list, fallback last
    int font_size;            // points
    PangoWeight weight;
    double cell_height_scale;
    double cell_width_scale;
    VteCursorBlinkMode blink;
    VteCursorShape shape;
    int padding;
    GtkPolicyType vertical_policy;
};

Appearance resolve_appearance(const Settings& settings, const theme::Theme& theme);

PangoWeight font_weight_for(std::string_view name);
VteCursorShape vte_cursor_shape(CursorShape shape);

// One step of Ctrl+plus and Ctrl+minus from the current font scale.
double zoom_in(double scale);
double zoom_out(double scale);

theme::Theme active_terminal_theme(app::AppState& state, std::string_view theme_name);
void apply_appearance(GtkScrolledWindow* scroller, VteTerminal* terminal, const Settings& settings,
                      const theme::Theme& theme);

}  // namespace terminal
