#include "ui/terminal/appearance.hpp"

#include "ui/applied.hpp"
#include "ui/theme_css.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cmath>

namespace {

GdkRGBA to_rgba(theme::Rgba color, double alpha) {
    return GdkRGBA{static_cast<float>(color.r / 255.0), static_cast<float>(color.g / 255.0),
                   static_cast<float>(color.b / 255.0), static_cast<float>(alpha)};
}

// The system's monospace family goes last: the default family is installed
// on few machines, and without a monospace fallback fontconfig answers a
// missing family with a proportional sans, whose wide glyphs VTE then spreads
// over cells with gaps between the letters. Fontconfig takes the first family
// of the list that is installed, so a present family is used as before.
constexpr std::string_view FALLBACK_FAMILY = "Monospace";

std::string family_with_fallback(std::string_view family) {
    const std::string_view trimmed = trim_unicode(family);
    if (trimmed.empty()) return std::string(FALLBACK_FAMILY);
    if (utf8_lower(trimmed) == utf8_lower(FALLBACK_FAMILY)) return std::string(trimmed);
    return std::string(trimmed) + "," + std::string(FALLBACK_FAMILY);
}

double round_cents(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace

PangoWeight terminal::font_weight_for(std::string_view name) {
    if (name == "bold") return PANGO_WEIGHT_BOLD;
    if (name == "medium") return PANGO_WEIGHT_MEDIUM;
    if (name == "semibold") return PANGO_WEIGHT_SEMIBOLD;
    return PANGO_WEIGHT_NORMAL;
}

VteCursorShape terminal::vte_cursor_shape(CursorShape shape) {
    switch (shape) {
        case CursorShape::BLOCK: return VTE_CURSOR_SHAPE_BLOCK;
        case CursorShape::MSDOS: return VTE_CURSOR_SHAPE_UNDERLINE;
        case CursorShape::IBEAM: return VTE_CURSOR_SHAPE_IBEAM;
        case CursorShape::UNDERLINE: return VTE_CURSOR_SHAPE_UNDERLINE;
    }
    return VTE_CURSOR_SHAPE_BLOCK;
}

terminal::Appearance terminal::resolve_appearance(const Settings& settings, const theme::Theme& theme) {
    Appearance a{};
    a.foreground = to_rgba(theme.fg, 1.0);
    a.background = to_rgba(theme.bg, std::clamp(settings.background_opacity, 0.3, 1.0));
    a.cursor = to_rgba(theme.cursor, 1.0);
    for (std::size_t i = 0; i < a.palette.size(); ++i) a.palette[i] = to_rgba(theme.palette[i], 1.0);
    a.weight = font_weight_for(settings.font_weight);
    a.cell_height_scale = settings.line_height;
    a.cell_width_scale = std::clamp(settings.cell_width, 0.8, 1.5);
    a.blink = settings.cursor_blink ? VTE_CURSOR_BLINK_ON : VTE_CURSOR_BLINK_OFF;
    a.shape = vte_cursor_shape(settings.cursor_shape);
    a.padding = applied::terminal_padding(settings.padding);
    a.font_family = family_with_fallback(settings.font_family);
    a.font_size = applied::terminal_font_size(settings.font_size);
    a.vertical_policy = settings.show_scrollbar ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER;
    return a;
}

double terminal::zoom_in(double scale) { return std::min(round_cents(scale * 1.1), 3.0); }
double terminal::zoom_out(double scale) { return std::max(round_cents(scale / 1.1), 0.4); }

theme::Theme terminal::active_terminal_theme(app::AppState& state, std::string_view theme_name) {
    // The state's cache gives what reading the directory now would give,
    // without reading every theme file for every pane.
    auto set = theme_css::load_theme_set(state);
    return theme::theme_by_name(set, theme_name);
}

void terminal::apply_appearance(GtkScrolledWindow* scroller, VteTerminal* terminal, const Settings& settings,
                                const theme::Theme& theme) {
    const Appearance a = resolve_appearance(settings, theme);
    vte_terminal_set_colors(terminal, &a.foreground, &a.background, a.palette.data(), a.palette.size());
    vte_terminal_set_color_cursor(terminal, &a.cursor);
    vte_terminal_set_color_cursor_foreground(terminal, &a.background);

    // Built field by field: parsed from "family size" text, a family whose
    // name ends in a style or a number ("Foo Bold", "Foo 3") would lose it.
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, a.font_family.c_str());
    pango_font_description_set_size(font, a.font_size * PANGO_SCALE);
    pango_font_description_set_weight(font, a.weight);
    vte_terminal_set_font(terminal, font);
    pango_font_description_free(font);

    vte_terminal_set_cell_height_scale(terminal, a.cell_height_scale);
    vte_terminal_set_cell_width_scale(terminal, a.cell_width_scale);
    vte_terminal_set_cursor_blink_mode(terminal, a.blink);
    vte_terminal_set_cursor_shape(terminal, a.shape);

    GtkWidget* frame = GTK_WIDGET(scroller);
    gtk_widget_set_margin_top(frame, a.padding);
    gtk_widget_set_margin_bottom(frame, a.padding);
    gtk_widget_set_margin_start(frame, a.padding);
    gtk_widget_set_margin_end(frame, a.padding);
    gtk_scrolled_window_set_policy(scroller, GTK_POLICY_NEVER, a.vertical_policy);
    gtk_widget_queue_draw(GTK_WIDGET(terminal));
}
