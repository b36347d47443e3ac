#include "shell_support.hpp"

#include "ui/theme_css.hpp"

#include <fstream>
#include <string>

// Catches the style sheet reading every theme file again on each settings
// event while nothing changed, or keeping an old theme set after another
// instance wrote a theme file.
TEST(ThemeCss, ThemeFilesAreReadAgainOnlyWhenChanged) {
    auto c = shell_test::fresh_config();
    auto themes_dir = c->state->store.borrow()->paths.themes_dir;
    theme_css::apply(*c->state);
    std::size_t reads = c->state->theme_cache.borrow()->reads();
    theme_css::apply(*c->state);
    theme_css::active_accent_rgba(*c->state);
    EXPECT_EQ(c->state->theme_cache.borrow()->reads(), reads);

    std::filesystem::create_directories(themes_dir);
    std::string palette;
    for (int i = 0; i < 16; ++i) palette += std::string(i ? ", " : "") + "\"#102030\"";
    std::ofstream(themes_dir / "eigenes.json") << "{\"name\": \"Eigenes\", \"palette\": [" << palette << "]}";
    auto set = theme_css::load_theme_set(*c->state);
    EXPECT_EQ(theme::theme_by_name(set, "Eigenes").name, "Eigenes");
}
