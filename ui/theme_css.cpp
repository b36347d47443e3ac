/*
 * Generates and installs the interface's stylesheets from the active terminal theme. Colours are
 * judged by relative luminance and contrast ratio, and the accent, the readable error, success and
 * warning tones, and the text colour on each fill are all chosen from those. generate_css writes
 * them as libadwaita @define-color lines plus sidebar font and focus-border rules. apply reads the
 * settings, picks the light or dark scheme, installs the static application sheet once and reloads
 * the generated sheet into a single provider kept per thread.
 */
#include "ui/theme_css.hpp"

#include "ui/applied.hpp"
#include "ui/compat/css.hpp"
#include "ui/gobj.hpp"

#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace theme_css {

namespace {

using theme::Rgba;

constexpr Rgba BLACK{0, 0, 0, 255};
constexpr Rgba WHITE{255, 255, 255, 255};

// The alpha byte plays no part in any colour text of the generated sheet.
std::string hex(Rgba c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// The sRGB-to-linear step of the relative-luminance formula: channel 0 gives 0, 255 gives 1, and
// 30 gives about 0.013.
double linear(std::uint8_t channel) {
    double v = channel / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Black or white, whichever contrasts more with the fill; a tie picks black.
std::string on_color(Rgba c) { return contrast_ratio(c, BLACK) >= contrast_ratio(c, WHITE) ? "#000000" : "#ffffff"; }

std::uint8_t mix_channel(double t, std::uint8_t fg, std::uint8_t c) {
    // t weights the foreground: t 0.25, fg 255 and c 0 give round(63.75) = 64.
    double v = std::round(t * fg + (1.0 - t) * c);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// The colour moved towards the foreground in steps of 5 % until it reads
// well on the background.
Rgba readable(Rgba c, Rgba bg, Rgba fg) {
    Rgba mixed = c;
    // k runs to 20, so t reaches 1.0, where the mix equals the foreground. A colour that already
    // passes at k 0 comes back with its RGB unchanged, and one that never reaches 4.5 comes back
    // as the foreground.
    for (int k = 0; k <= 20; ++k) {
        double t = static_cast<double>(k) * 0.05;
        mixed = Rgba{mix_channel(t, fg.r, c.r), mix_channel(t, fg.g, c.g), mix_channel(t, fg.b, c.b), 255};
        if (contrast_ratio(mixed, bg) >= 4.5) return mixed;
    }
    return mixed;
}

std::string mix(const std::string& bg, const std::string& fg, const char* factor) {
    // GTK evaluates this mix() expression when it parses the sheet; no colour is computed here.
    return "mix(" + bg + ", " + fg + ", " + factor + ")";
}

gobj::Ref<GtkCssProvider>& app_slot() {
    // thread_local gives each thread its own slot, so the install and lookup functions share a
    // provider only when called on the same thread.
    thread_local gobj::Ref<GtkCssProvider> slot;
    return slot;
}

gobj::Ref<GtkCssProvider>& theme_slot() {
    thread_local gobj::Ref<GtkCssProvider> slot;
    return slot;
}

}  // namespace

double relative_luminance(Rgba c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrast_ratio(Rgba a, Rgba b) {
    double la = relative_luminance(a);
    double lb = relative_luminance(b);
    // The order of arguments does not matter and the result lies between 1 and 21: black against
    // white gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The accent needs only 3.0 against the background, less than the 4.5 that readable() asks of the
// tone colours.
Rgba accent_color(const theme::Theme& t) { return contrast_ratio(t.palette[4], t.bg) >= 3.0 ? t.palette[4] : t.fg; }

std::string generate_css(const theme::Theme& t, std::uint32_t sidebar_font_size, bool focus_border,
                         std::string_view focus_color) {
    const std::string bg = hex(t.bg);
    const std::string fg = hex(t.fg);
    const Rgba accent = accent_color(t);
    const std::string a = hex(accent);
    const std::string on_a = on_color(accent);
    // Indexed 1 to 3 like the palette entries they come from (1 error and destructive, 2 success,
    // 3 warning); slot 0 stays empty.
    std::string readable_hex[4], plain_hex[4], on_hex[4];
    for (int i = 1; i <= 3; ++i) {
        readable_hex[i] = hex(readable(t.palette[i], t.bg, t.fg));
        plain_hex[i] = hex(t.palette[i]);
        on_hex[i] = on_color(t.palette[i]);
    }
    std::string border = "transparent";
    if (focus_border) {
        auto parsed = theme::parse_hex_color(focus_color);
        // A focus colour that does not parse falls back to the accent. With the border off it
        // stays transparent, so focused panes show no border colour.
        border = parsed ? hex(*parsed) : a;
    }

    const std::pair<const char*, std::string> defines[] = {
        {"accent_color", a},
        {"accent_bg_color", a},
        {"accent_fg_color", on_a},
        {"destructive_color", readable_hex[1]},
        {"destructive_bg_color", plain_hex[1]},
        {"destructive_fg_color", on_hex[1]},
        {"error_color", readable_hex[1]},
        {"error_bg_color", plain_hex[1]},
        {"error_fg_color", on_hex[1]},
        {"success_color", readable_hex[2]},
        {"success_bg_color", plain_hex[2]},
        {"success_fg_color", on_hex[2]},
        {"warning_color", readable_hex[3]},
        {"warning_bg_color", plain_hex[3]},
        {"warning_fg_color", on_hex[3]},
        {"window_bg_color", bg},
        {"window_fg_color", fg},
        {"view_bg_color", bg},
        {"view_fg_color", fg},
        {"headerbar_bg_color", bg},
        {"headerbar_fg_color", fg},
        {"headerbar_backdrop_color", bg},
        {"card_bg_color", mix(bg, fg, "0.06")},
        {"card_fg_color", fg},
        {"dialog_bg_color", bg},
        {"dialog_fg_color", fg},
        {"popover_bg_color", mix(bg, fg, "0.08")},
        {"popover_fg_color", fg},
        {"sidebar_bg_color", mix(bg, fg, "0.04")},
        {"sidebar_fg_color", fg},
        {"sidebar_backdrop_color", mix(bg, fg, "0.04")},
        {"secondary_sidebar_bg_color", mix(bg, fg, "0.04")},
        {"secondary_sidebar_fg_color", fg},
    };

    std::string css = "\n";
    for (const auto& [name, value] : defines) css += "@define-color " + std::string(name) + " " + value + ";\n";
    css += "\n";
    css += ".sidebar-container label,\n";
    css += ".sidebar-container button label,\n";
    css += ".sidebar-container .heading,\n";
    css += ".sidebar-container .caption {\n";
    css += "  font-size: " + std::to_string(sidebar_font_size) + "pt;\n";
    css += "}\n";
    css += "\n";
    css += ".terminal-pane.pane-focused {\n";
    css += "  border-color: " + border + ";\n";
    css += "}\n";
    return css;
}

theme::ThemeSet load_theme_set(app::AppState& state) {
    std::filesystem::path dir;
    {
        // The store borrow ends before the theme cache is borrowed mutably, so the two are never
        // held together.
        auto store = state.store.borrow();
        dir = store->paths.themes_dir;
    }
    auto cache = state.theme_cache.borrow_mut();
    return cache->load(dir).set;
}

GdkRGBA active_accent_rgba(app::AppState& state) {
    std::string name;
    {
        // Released before load_theme_set borrows the store again.
        auto store = state.store.borrow();
        name = store->settings.theme_name;
    }
    auto set = load_theme_set(state);
    Rgba a = accent_color(theme::theme_by_name(set, name));
    return GdkRGBA{a.r / 255.0f, a.g / 255.0f, a.b / 255.0f, 1.0f};
}

void install_app_stylesheet(GdkDisplay* display) {
    auto& slot = app_slot();
    // Once a provider is stored, later calls return at once. A failed lookup stores nothing, so
    // the next call tries again.
    if (slot) return;
    auto provider = gobj::Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
    GError* raw_error = nullptr;
    GBytes* bytes = g_resources_lookup_data("/de/morlo7/Travena/style.css", G_RESOURCE_LOOKUP_FLAGS_NONE, &raw_error);
    if (!bytes) {
        // Retried on the next call; the generated sheet is installed anyway.
        gobj::ErrorPtr error(raw_error);
        return;
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // make_valid copies the data into a new, valid UTF-8 string, which is why the bytes can be
    // released before loading.
    gobj::CharPtr text(g_utf8_make_valid(data, static_cast<gssize>(size)));
    g_bytes_unref(bytes);
    compat::css_load(provider.get(), text.get());
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()), APP_SHEET_PRIORITY);
    // Stored only after the provider is attached to the display, so a filled slot means an
    // installed sheet.
    slot = std::move(provider);
}

void install_theme_css(GdkDisplay* display, std::string_view css) {
    auto& slot = theme_slot();
    // The provider is attached once and later calls only reload its contents, so each new sheet
    // replaces the previous one rather than stacking on it.
    if (!slot) {
        slot = gobj::Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(slot.get()), THEME_SHEET_PRIORITY);
    }
    compat::css_load(slot.get(), css);
}

void apply(app::AppState& state) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    install_app_stylesheet(display);
    std::string name;
    std::uint32_t font_size = 0;
    bool focus_border = false;
    std::string focus_color;
    {
        // All settings are copied under one borrow that ends before load_theme_set borrows the
        // store.
        auto store = state.store.borrow();
        name = store->settings.theme_name;
        font_size = store->settings.sidebar_font_size;
        focus_border = store->settings.pane_focus_border;
        focus_color = store->settings.pane_focus_color;
    }
    const theme::Theme active = theme::theme_by_name(load_theme_set(state), name);
    // A background luminance below 0.4 forces the dark scheme: #1e1e1e has about 0.013 and goes
    // dark, while white has 1 and goes light.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), relative_luminance(active.bg) < 0.4
                                                                            ? ADW_COLOR_SCHEME_FORCE_DARK
                                                                            : ADW_COLOR_SCHEME_FORCE_LIGHT);
    install_theme_css(display, generate_css(active, static_cast<std::uint32_t>(applied::sidebar_font_size(font_size)),
                                            focus_border, focus_color));
}

// Null until an install on this thread has succeeded.
GtkCssProvider* app_stylesheet_provider() { return app_slot().get(); }
GtkCssProvider* theme_provider() { return theme_slot().get(); }

}  // namespace theme_css
