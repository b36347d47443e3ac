// The about page: its fixed texts, and the icon it names is the application
// icon the installation puts into the icon theme.

#include "shell_support.hpp"

#include "ui/entry/entry.hpp"
#include "ui/prefs/about.hpp"

#include <filesystem>
#include <string>
#include <vector>

using shell_test::find_by_name;
using shell_test::find_label;

namespace {

gobj::Ref<AdwPreferencesPage> build(const app::StatePtr& state) {
    return gobj::Ref<AdwPreferencesPage>::adopt(prefs::build_about_page(state));
}

// Everything the page shows, in widget order, as one text per label or row.
std::vector<std::string> shown_texts(GtkWidget* page) {
    std::vector<std::string> out;
    shell_test::find_widget(page, [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w) && *gtk_label_get_text(GTK_LABEL(w)))
            out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
        return false;
    });
    return out;
}

}  // namespace

// Catches a wrong or missing text, version or style, rows that react to
// a click, and a header that is not centred.
TEST(AboutPage, Texts) {
    auto config = shell_test::fresh_config();
    auto page = build(config->state);
    GtkWidget* root = GTK_WIDGET(page.get());

    struct Case {
        const char* text;
        const char* css_class;  // null: none required
    };
    for (const auto& c : std::vector<Case>{{"Travena", "title-1"},
                                           {"Version 1.4.5", "dim-label"},
                                           {"Connection- und Terminal-Manager für Linux", nullptr},
                                           {"Über das Projekt", nullptr}}) {
        SCOPED_TRACE(c.text);
        GtkWidget* label = find_label(root, c.text);
        ASSERT_NE(label, nullptr);
        if (c.css_class) {
            EXPECT_TRUE(gtk_widget_has_css_class(label, c.css_class));
        }
        if (std::string(c.text) != "Über das Projekt") {
            EXPECT_EQ(gtk_widget_get_halign(label), GTK_ALIGN_CENTER);
        }
    }
    EXPECT_EQ(find_by_name(root, "about-version"), find_label(root, "Version 1.4.5"));

    struct RowCase {
        const char* name;
        const char* title;
        const char* subtitle;
    };
    for (const auto& c : std::vector<RowCase>{
             {"about-developer", "morlo7", "Entwicklung"},
             {"about-technology", "C++, GTK 4, libadwaita, VTE", "Farbschemata: Catppuccin Macchiato und Gogh"}}) {
        SCOPED_TRACE(c.name);
        GtkWidget* row = find_by_name(root, c.name);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), c.title);
        EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), c.subtitle);
        EXPECT_FALSE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row)));
    }
}

// Catches a page icon that names something other than the icon the
// installation ships (its file name is the application id), so the page
// would show a broken image once installed.
TEST(AboutPage, IconIsTheInstalledApplicationIcon) {
    auto config = shell_test::fresh_config();
    auto page = build(config->state);
    GtkWidget* image = find_by_name(GTK_WIDGET(page.get()), "about-icon");
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(GTK_IS_IMAGE(image));
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(image)), app::APPLICATION_ID);
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(image)), 96);

    // The icon theme as the installation leaves it: the shipped file in a
    // directory of the theme's search path.
    const std::filesystem::path shipped = std::filesystem::path(TRAVENA_SOURCE_DIR) / "resources" /
                                          (std::string(app::APPLICATION_ID) + ".svg");
    ASSERT_TRUE(std::filesystem::exists(shipped));
    TempDir icons;
    std::filesystem::copy_file(shipped, icons / shipped.filename().string());
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    gtk_icon_theme_add_search_path(theme, icons.path().c_str());
    auto paintable = gobj::Ref<GtkIconPaintable>::adopt(gtk_icon_theme_lookup_icon(
        theme, gtk_image_get_icon_name(GTK_IMAGE(image)), nullptr, 96, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
    auto file = gobj::Ref<GFile>::adopt(gtk_icon_paintable_get_file(paintable.get()));
    ASSERT_TRUE(file);
    EXPECT_EQ(gobj::take_string(g_file_get_basename(file.get())), shipped.filename().string());
}

// Catches a page that reads the state (an empty inventory, an open vault,
// changed settings) or follows later events: it shows the same always.
TEST(AboutPage, StaticWhateverTheState) {
    auto plain = shell_test::fresh_config();
    auto reference = build(plain->state);
    const auto expected = shown_texts(GTK_WIDGET(reference.get()));
    ASSERT_FALSE(expected.empty());

    auto other = shell_test::fresh_config();
    {
        auto s = other->state->store.borrow_mut();
        s->settings.default_user = "root";
        s->settings.font_size = 30;
        s->folders.clear();
    }
    auto page = build(other->state);
    EXPECT_EQ(shown_texts(GTK_WIDGET(page.get())), expected);
    for (auto event : {app::StateEvent::InventoryChanged, app::StateEvent::SettingsChanged,
                       app::StateEvent::VaultChanged, app::StateEvent::ThemesChanged})
        app::emit_state_event(*other->state, event);
    EXPECT_EQ(shown_texts(GTK_WIDGET(page.get())), expected);
}
