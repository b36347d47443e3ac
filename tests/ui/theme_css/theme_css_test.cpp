/*
 * Checks the theme style sheet from arithmetic to application: luminance and contrast values,
 * exact lines that generate_css writes for the reference themes, the sheet's overall shape, how
 * the focus border colour text is read, the fallback of a weak accent to the foreground, and that
 * apply keeps reusing its two CSS providers. The helpers build opaque colours, fetch built-in
 * themes by name and match whole lines of the generated text.
 */
#include "shell_support.hpp"

#include "ui/theme_css.hpp"

#include <cmath>

namespace {

// Matches the exact theme name; on a miss it records a non-fatal failure and returns the fallback
// theme, so the calling test goes on and fails on its own expectations.
const theme::Theme& builtin(std::string_view name) {
    for (const auto& t : theme::builtin_themes())
        if (t.name == name) return t;
    ADD_FAILURE() << "no built-in theme " << name;
    return theme::fallback_theme();
}

// Requires a newline on both sides so only whole lines match; the first and last lines still match
// because the sheet begins and ends with a newline, as SheetShape checks.
bool has_line(const std::string& css, const std::string& line) { return css.find("\n" + line + "\n") != std::string::npos; }

// Alpha defaults to 255, fully opaque.
theme::Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {r, g, b, a}; }

}  // namespace

// Catches wrong luminance or contrast arithmetic at the known points.
TEST(ThemeCss, LuminanceAndContrast) {
    // The two ends of the ratio range: black against white gives 21, any colour against itself
    // gives 1.
    EXPECT_DOUBLE_EQ(theme_css::contrast_ratio(rgb(0, 0, 0), rgb(255, 255, 255)), 21.0);
    EXPECT_DOUBLE_EQ(theme_css::contrast_ratio(rgb(10, 20, 30), rgb(10, 20, 30)), 1.0);
    EXPECT_NEAR(theme_css::relative_luminance(rgb(0x24, 0x27, 0x3a)), 0.0213, 0.0005);
    EXPECT_NEAR(theme_css::relative_luminance(rgb(0xef, 0xf1, 0xf5)), 0.8785, 0.0005);
    // The alpha byte takes no part.
    EXPECT_DOUBLE_EQ(theme_css::relative_luminance(rgb(1, 2, 3, 0)), theme_css::relative_luminance(rgb(1, 2, 3)));
}

// Catches a wrong accent, on-colour or readable mix for the two reference
// themes.
TEST(ThemeCss, GeneratedSheetForReferenceThemes) {
    struct Case {
        const char* theme;
        std::vector<std::string> lines;
    } const cases[] = {
        {"Catppuccin Macchiato",
         {"@define-color accent_color #8aadf4;", "@define-color accent_fg_color #000000;",
          "@define-color destructive_color #ed8796;", "@define-color success_color #a6da95;",
          "@define-color warning_color #eed49f;", "@define-color window_bg_color #24273a;",
          "@define-color window_fg_color #cad3f5;", "@define-color card_bg_color mix(#24273a, #cad3f5, 0.06);",
          "@define-color popover_bg_color mix(#24273a, #cad3f5, 0.08);",
          "@define-color sidebar_bg_color mix(#24273a, #cad3f5, 0.04);", "  border-color: #8aadf4;"}},
        {"Catppuccin Latte",
         {"@define-color accent_color #1e66f2;", "@define-color accent_fg_color #ffffff;",
          "@define-color destructive_color #d20f39;", "@define-color destructive_bg_color #d20f39;",
          "@define-color success_color #46784a;", "@define-color warning_color #87684b;"}},
    };
    for (const auto& c : cases) {
        // Font size 12, focus border switched on, no border colour text, so the border falls back
        // to the accent.
        std::string css = theme_css::generate_css(builtin(c.theme), 12, true, "");
        for (const auto& line : c.lines) EXPECT_TRUE(has_line(css, line)) << c.theme << ": " << line << "\n" << css;
    }
    // Puts the two reference backgrounds on opposite sides of 0.4; ApplyReusesItsProviders expects
    // Latte to force the light colour scheme.
    EXPECT_LT(theme_css::relative_luminance(builtin("Catppuccin Macchiato").bg), 0.4);
    EXPECT_GE(theme_css::relative_luminance(builtin("Catppuccin Latte").bg), 0.4);
}

// Catches a sheet whose shape differs from the template: leading newline,
// 33 definitions, the sidebar rule with the font size, the focus rule.
TEST(ThemeCss, SheetShape) {
    std::string css = theme_css::generate_css(theme::fallback_theme(), 11, true, "");
    EXPECT_EQ(css.front(), '\n');
    EXPECT_EQ(css.back(), '\n');
    std::size_t defines = 0;
    // Each search starts one past the previous match, so every occurrence is counted once.
    for (std::size_t at = css.find("@define-color "); at != std::string::npos; at = css.find("@define-color ", at + 1))
        ++defines;
    EXPECT_EQ(defines, 33u);
    EXPECT_NE(css.find(".sidebar-container label,\n.sidebar-container button label,\n.sidebar-container .heading,\n"
                       ".sidebar-container .caption {\n  font-size: 11pt;\n}\n\n.terminal-pane.pane-focused {\n"),
              std::string::npos);
}

// Catches wrong handling of the focus border switch and colour texts.
TEST(ThemeCss, FocusBorderColour) {
    const auto& t = builtin("Catppuccin Macchiato");
    struct Case {
        bool on;
        const char* colour;
        const char* expected;
    } const cases[] = {
        {false, "#ff0000", "transparent"}, {true, "#ff000080", "#ff0000"}, {true, "  ff0000  ", "#ff0000"},
        {true, "red", "#8aadf4"},          {true, "#fff", "#8aadf4"},      {true, "", "#8aadf4"},
    };
    // Border off gives transparent whatever the text; alpha digits are dropped, as in "#ff000080"
    // giving "#ff0000"; surrounding spaces and a missing '#' are accepted; a name, the three-digit
    // form and an empty text fall back to the accent #8aadf4.
    for (const auto& c : cases) {
        std::string css = theme_css::generate_css(t, 12, c.on, c.colour);
        EXPECT_TRUE(has_line(css, std::string("  border-color: ") + c.expected + ";")) << c.colour;
    }
}

// Catches a low-contrast palette entry 4 used as the accent, and alpha bytes
// leaking into colour texts.
TEST(ThemeCss, AccentFallsBackToForegroundAndAlphaIsDropped) {
    theme::Theme t = theme::fallback_theme();
    // Palette entry 4 is close enough to the background that the accent becomes the foreground
    // #cad3f5; the alpha bytes 0x80 and 0x10 must not appear in any colour text.
    t.palette[4] = rgb(0x2a, 0x2d, 0x40, 0x80);  // nearly the background
    t.bg = rgb(0x24, 0x27, 0x3a, 0x10);
    std::string css = theme_css::generate_css(t, 12, true, "");
    EXPECT_TRUE(has_line(css, "@define-color accent_color #cad3f5;")) << css;
    EXPECT_TRUE(has_line(css, "@define-color accent_bg_color #cad3f5;"));
    EXPECT_TRUE(has_line(css, "  border-color: #cad3f5;"));
    EXPECT_TRUE(has_line(css, "@define-color window_bg_color #24273a;"));
}

// Catches a second provider added on repeated application, or the scheme not
// following the background.
TEST(ThemeCss, ApplyReusesItsProviders) {
    auto c = shell_test::fresh_config();
    theme_css::apply(*c->state);
    // Kept so the second apply can be checked to hand back the same providers rather than add new
    // ones.
    GtkCssProvider* app_sheet = theme_css::app_stylesheet_provider();
    GtkCssProvider* theme_sheet = theme_css::theme_provider();
    ASSERT_NE(app_sheet, nullptr);
    ASSERT_NE(theme_sheet, nullptr);
    c->state->store.borrow_mut()->settings.theme_name = "Catppuccin Latte";
    theme_css::apply(*c->state);
    EXPECT_EQ(theme_css::app_stylesheet_provider(), app_sheet);
    EXPECT_EQ(theme_css::theme_provider(), theme_sheet);
    EXPECT_EQ(adw_style_manager_get_color_scheme(adw_style_manager_get_default()), ADW_COLOR_SCHEME_FORCE_LIGHT);
    // The application sheet is the bundle's style.css.
    std::string sheet = gobj::take_string(gtk_css_provider_to_string(app_sheet));
    EXPECT_NE(sheet.find(".travena-statusbar"), std::string::npos);
    GdkRGBA accent = theme_css::active_accent_rgba(*c->state);
    EXPECT_NEAR(accent.red, 0x1e / 255.0, 1e-6);
    // The accent comes back opaque even though theme colours carry an alpha byte.
    EXPECT_EQ(accent.alpha, 1.0f);
    // Switches back to Macchiato and applies again, so the process-wide providers and colour
    // scheme are not left light for later tests.
    c->state->store.borrow_mut()->settings.theme_name = "Catppuccin Macchiato";
    theme_css::apply(*c->state);
}
