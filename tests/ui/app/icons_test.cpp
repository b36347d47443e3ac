// Every icon the windows name loads through the icon theme of a real display:
// the bundled symbolic icons, the application icon and the theme's symbolic
// icons. A machine without an SVG loader for GdkPixbuf resolves all of them
// to the "missing image" icon, which no other test would notice.

#include "shell_support.hpp"

#include "ui/entry/entry.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> bundled_icon_names() {
    const std::string folder = std::string(app::RESOURCE_BASE_PATH) + "/icons/scalable/actions";
    std::vector<std::string> names;
    char** children = g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (char** child = children; child && *child; ++child) {
        std::string name = *child;
        if (name.ends_with(".svg")) names.push_back(name.substr(0, name.size() - 4));
    }
    g_strfreev(children);
    return names;
}

// Looks the name up as an image widget would and decodes the file it chose;
// returns that file's base name, or an empty text when it does not decode.
std::string loaded_icon_file(GtkIconTheme* theme, const std::string& name) {
    auto paintable = gobj::Ref<GtkIconPaintable>::adopt(gtk_icon_theme_lookup_icon(
        theme, name.c_str(), nullptr, 32, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
    if (!paintable) return {};
    auto file = gobj::Ref<GFile>::adopt(gtk_icon_paintable_get_file(paintable.get()));
    if (!file) return {};
    GError* raw = nullptr;
    auto texture = gobj::Ref<GdkTexture>::adopt(gdk_texture_new_from_file(file.get(), &raw));
    gobj::ErrorPtr error(raw);
    if (!texture) return {};
    return gobj::take_string(g_file_get_basename(file.get()));
}

}  // namespace

// Catches a missing SVG loader or a bundle whose icons are not where the
// icon theme looks: each name would resolve to "image-missing".
TEST(Icons, EveryIconTheWindowsNameLoads) {
    shell_test::application();
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());

    std::vector<std::string> names = bundled_icon_names();
    ASSERT_GE(names.size(), 30u) << "the bundle's symbolic icons are not where the icon theme looks";
    names.push_back(app::APPLICATION_ID);
    // The theme's own icons that buttons, rows and pages name.
    for (const char* name : {"applications-engineering-symbolic", "avatar-default-symbolic",
                             "changes-allow-symbolic", "changes-prevent-symbolic", "dialog-password-symbolic",
                             "dialog-warning-symbolic", "document-edit-symbolic", "document-open-symbolic",
                             "document-save-symbolic", "edit-undo-symbolic", "folder-new-symbolic", "folder-symbolic",
                             "help-about-symbolic", "list-add-symbolic", "media-playback-start-symbolic",
                             "media-playlist-repeat-symbolic", "preferences-desktop-keyboard-shortcuts-symbolic",
                             "preferences-system-symbolic", "security-high-symbolic", "sidebar-show-right-symbolic",
                             "sidebar-show-symbolic", "system-users-symbolic", "user-trash-symbolic",
                             "view-more-symbolic", "window-close-symbolic"}) {
        names.emplace_back(name);
    }

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string file = loaded_icon_file(theme, name);
        EXPECT_FALSE(file.empty()) << "does not decode";
        EXPECT_FALSE(file.starts_with("image-missing"));
        EXPECT_TRUE(file.starts_with(name)) << file;
    }
}
