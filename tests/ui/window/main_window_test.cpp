#include "local_shell.hpp"
#include "shell_support.hpp"

#include "ui/compat/banner.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/relay_icon.hpp"
#include "ui/theme_css.hpp"
#include "ui/window/main_window.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

using namespace std::chrono_literals;
using app::StateEvent;
using shell_test::find_by_name;
using shell_test::find_label;
using shell_test::fresh_config;
using shell_test::run_until;

namespace {

struct OpenWindow {
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;

    explicit OpenWindow(const std::function<void(const std::filesystem::path&)>& prepare = {}) {
        config = fresh_config(prepare);
        w = shell_test::shown_main_window(config->state);
    }
    ~OpenWindow() {
        if (w && w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
    GtkWidget* root() const { return GTK_WIDGET(w->window); }
    bool visible(gpointer widget) const { return gtk_widget_get_visible(GTK_WIDGET(widget)); }
    Settings& settings() { return config->state->store.borrow_mut()->settings; }
    void set(const std::function<void(Settings&)>& change) {
        change(config->state->store.borrow_mut()->settings);
        app::emit_state_event(*config->state, StateEvent::SettingsChanged);
    }
};

GtkWidget* first_in_content(const OpenWindow& o) { return gtk_widget_get_first_child(GTK_WIDGET(o.w->content_box.get())); }

void write_settings(const std::filesystem::path& dir, const std::string& json) { spit(dir / "settings.json", json); }

}  // namespace

// Catches a wrong default layout of a fresh configuration.
TEST(MainWindow, FreshConfigurationLayout) {
    OpenWindow o;
    auto& w = *o.w;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.window)), "Travena");
    EXPECT_STREQ(gtk_stack_get_visible_child_name(w.stack.get()), "empty");
    EXPECT_NE(find_label(o.root(), "Travena Terminal"), nullptr);
    EXPECT_FALSE(compat::banner_get_revealed(w.banner.get()));
    EXPECT_EQ(first_in_content(o), GTK_WIDGET(w.tab_bar.get()));
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(w.tab_bar.get()), "tabbar-top"));
    EXPECT_EQ(gtk_paned_get_position(w.sidebar_paned.get()), 280);
    EXPECT_FALSE(o.visible(w.right_sidebar.get()));
    EXPECT_TRUE(o.visible(w.statusbar.get()));
    EXPECT_STREQ(gtk_label_get_text(w.status_left.get()), "Bereit – kein aktives Terminal");
    EXPECT_EQ(find_by_name(o.root(), "travena-statusbar"), GTK_WIDGET(w.statusbar.get()));
    // No vault file: the lock button cannot lock and says why.
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.lock_button.get())));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(w.lock_button.get())),
                 "Sperren ist erst mit einem Tresor möglich (Einstellungen › Sicherheit)");
    EXPECT_FALSE(o.visible(w.sync_badge.get()));
}

// Catches a banner that shows a later warning, none, or cannot be closed.
TEST(MainWindow, BannerShowsTheFirstWarningAndCloses) {
    auto c = fresh_config();
    c->state->load_warnings.set({LoadWarning::message("erste <Warnung> & mehr"), LoadWarning::message("zweite"),
                                 LoadWarning::message("dritte")});
    auto w = shell_test::shown_main_window(c->state);
    ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(w->window)));
    EXPECT_TRUE(compat::banner_get_revealed(w->banner.get()));
    EXPECT_STREQ(compat::banner_get_title(w->banner.get()), "erste <Warnung> & mehr");
    GtkWidget* close = shell_test::find_widget(GTK_WIDGET(w->banner.get()), [](GtkWidget* x) {
        return GTK_IS_BUTTON(x) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(x)), "Schließen") == 0;
    });
    ASSERT_NE(close, nullptr);
    g_signal_emit_by_name(close, "clicked");
    EXPECT_FALSE(compat::banner_get_revealed(w->banner.get()));
    EXPECT_EQ(c->state->load_warnings.borrow()->size(), 3u);
    gtk_window_destroy(GTK_WINDOW(w->window));
}

// Catches a tab bar position read case-insensitively or classes not swapped.
TEST(MainWindow, TabBarPositionFollowsTheExactSetting) {
    struct Case {
        const char* value;
        bool bottom;
    } const cases[] = {{"bottom", true}, {"Bottom", false}, {"top", false}, {"", false}, {"bottom", true}};
    OpenWindow o;
    for (const auto& c : cases) {
        o.set([&](Settings& s) { s.tabs_position = c.value; });
        GtkWidget* bar = GTK_WIDGET(o.w->tab_bar.get());
        EXPECT_EQ(first_in_content(o), c.bottom ? GTK_WIDGET(o.w->tab_overlay.get()) : bar) << c.value;
        EXPECT_EQ(gtk_widget_has_css_class(bar, "tabbar-bottom"), c.bottom) << c.value;
        EXPECT_EQ(gtk_widget_has_css_class(bar, "tabbar-top"), !c.bottom) << c.value;
    }
}

// Catches the three-state F9 cycle going wrong or not being saved.
TEST(MainWindow, LeftSidebarToggleCycles) {
    OpenWindow o;
    auto& w = o.w;
    struct Step {
        bool sidebar, tab_bar, right, setting;
    } const steps[] = {{false, true, false, false}, {false, false, false, false}, {true, true, false, true}};
    for (const auto& s : steps) {
        window::toggle_left_sidebar(w);
        EXPECT_EQ(o.visible(w->sidebar_box.get()), s.sidebar);
        EXPECT_EQ(o.visible(w->tab_bar.get()), s.tab_bar);
        EXPECT_EQ(o.visible(w->right_sidebar.get()), s.right);
        EXPECT_EQ(o.settings().sidebar_visible, s.setting);
    }
    EXPECT_TRUE(o.config->state->pending_save.borrow()->active());
}

// Catches the settings event leaving the tab bar visible next to the right
// tab list, or changing the chrome in the distraction-free mode.
TEST(MainWindow, SettingsEventSetsTabBarAndRightListTogether) {
    OpenWindow o;
    auto& w = o.w;
    o.set([](Settings& s) { s.tabs_sidebar_right = true; });
    EXPECT_FALSE(o.visible(w->tab_bar.get()));
    EXPECT_TRUE(o.visible(w->right_sidebar.get()));
    o.set([](Settings& s) { s.tabs_sidebar_right = false; });
    EXPECT_TRUE(o.visible(w->tab_bar.get()));
    EXPECT_FALSE(o.visible(w->right_sidebar.get()));

    // Any saved distraction-free state counts; the record's content is not read.
    w->zen.set(std::shared_ptr<window::ZenState>(reinterpret_cast<window::ZenState*>(&o), [](window::ZenState*) {}));
    gtk_widget_set_visible(GTK_WIDGET(w->tab_bar.get()), FALSE);
    o.set([](Settings& s) { s.tabs_sidebar_right = true; });
    EXPECT_FALSE(o.visible(w->tab_bar.get()));
    EXPECT_FALSE(o.visible(w->right_sidebar.get()));
    w->zen.set(nullptr);
}

// Catches a right-list toggle that leaves the setting or the tab bar behind.
TEST(MainWindow, RightListToggle) {
    OpenWindow o;
    window::toggle_right_tab_list(o.w);
    EXPECT_TRUE(o.visible(o.w->right_sidebar.get()));
    EXPECT_FALSE(o.visible(o.w->tab_bar.get()));
    EXPECT_TRUE(o.settings().tabs_sidebar_right);
    window::toggle_right_tab_list(o.w);
    EXPECT_FALSE(o.visible(o.w->right_sidebar.get()));
    EXPECT_TRUE(o.visible(o.w->tab_bar.get()));
    EXPECT_FALSE(o.settings().tabs_sidebar_right);
}

// Catches chrome built from defaults instead of the saved settings.
TEST(MainWindow, ChromeFollowsSavedSettingsAtBuild) {
    OpenWindow o([](const std::filesystem::path& dir) {
        write_settings(dir, R"({"show_statusbar": false, "sidebar_visible": false, "tabs_sidebar_right": true,
                                "sidebar_width": 333, "right_sidebar_width": 250})");
    });
    EXPECT_FALSE(o.visible(o.w->statusbar.get()));
    EXPECT_FALSE(o.visible(o.w->sidebar_box.get()));
    EXPECT_FALSE(o.visible(o.w->tab_bar.get()));
    EXPECT_TRUE(o.visible(o.w->right_sidebar.get()));
    // The right list gets its width on the first frame with a known width.
    ASSERT_TRUE(run_until(
        [&] {
            int width = gtk_widget_get_width(GTK_WIDGET(o.w->content_paned.get()));
            return width > 0 && width - gtk_paned_get_position(o.w->content_paned.get()) == 250;
        }));
    EXPECT_EQ(o.settings().right_sidebar_width, 250u);
}

// Catches divider positions stored outside their limits or without a save.
TEST(MainWindow, DividerPositionsAreStoredWithinLimits) {
    OpenWindow o;
    auto& w = o.w;
    // The paned clamps a position on its next layout, which is when the
    // stored value follows.
    auto settle = [&] { ASSERT_TRUE(shell_test::run_frames(o.root())); };
    settle();
    gtk_paned_set_position(w->sidebar_paned.get(), 300);
    EXPECT_EQ(o.settings().sidebar_width, 300u);
    EXPECT_TRUE(o.config->state->pending_save.borrow()->active());
    gtk_paned_set_position(w->sidebar_paned.get(), 120);  // the sidebar cannot shrink below 180
    settle();
    EXPECT_GE(o.settings().sidebar_width, 180u);
    EXPECT_GE(gtk_paned_get_position(w->sidebar_paned.get()), 180);

    auto width = [&] { return gtk_widget_get_width(GTK_WIDGET(w->content_paned.get())); };
    ASSERT_GE(width(), 401);
    gtk_paned_set_position(w->content_paned.get(), width() - 300);  // hidden right list: nothing stored
    settle();
    EXPECT_EQ(o.settings().right_sidebar_width, 220u);
    window::toggle_right_tab_list(w);
    settle();
    for (int r : {149, 601}) {
        gtk_paned_set_position(w->content_paned.get(), width() - r);
        EXPECT_NE(o.settings().right_sidebar_width, static_cast<std::uint32_t>(r)) << r;
        settle();
    }
    gtk_paned_set_position(w->content_paned.get(), width() - 300);
    EXPECT_EQ(o.settings().right_sidebar_width, 300u);
}

// Catches toasts that reach no window, show markup instead of the text, or go
// to a window that is closing.
TEST(MainWindow, MessagesBecomeToastsUntilTheWindowCloses) {
    OpenWindow o;
    app::show_message(*o.config->state, "Relais <b>R&D</b> gelöscht");
    EXPECT_TRUE(run_until([&] { return find_label(o.root(), "Relais <b>R&D</b> gelöscht") != nullptr; }));

    GtkWidget* win = GTK_WIDGET(o.w->window);
    auto watch = std::make_unique<shell_test::FinalizeWatch>(win);
    std::weak_ptr<window::MainWindow> record = o.w;
    // A failed save during the close request cannot show on the closing window.
    const auto file = o.config->config_dir() / "settings.json";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    testing::internal::CaptureStderr();
    gtk_window_close(GTK_WINDOW(win));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty());
    o.w.reset();
    EXPECT_TRUE(run_until([&] { return watch->finalized() && record.expired(); }))
        << "window or record kept alive after close";
    testing::internal::CaptureStderr();
    app::show_message(*o.config->state, "danach");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "danach\n");
}

// Catches the preferences window's size lost when the main window closes
// with it open (the preferences go with it without a close of their own),
// or written after the settings were saved.
TEST(MainWindow, ClosingKeepsThePreferencesSize) {
    OpenWindow o;
    auto* parent = GTK_WINDOW(o.w->window);
    prefs::open_preferences(parent, o.config->state, prefs::PrefsPage::Folders);
    AdwPreferencesWindow* prefs = nullptr;
    ASSERT_TRUE(run_until([&] {
        prefs = prefs::prefs_window_for(parent);
        return prefs && gtk_widget_get_mapped(GTK_WIDGET(prefs));
    }));
    // The size the user's resizing leaves.
    gtk_window_set_default_size(GTK_WINDOW(prefs), 800, 500);
    shell_test::FinalizeWatch prefs_gone(prefs);
    gtk_window_close(parent);
    EXPECT_TRUE(run_until([&] { return o.w->phase == window::WindowPhase::Destroyed && prefs_gone.finalized(); }));
    std::ifstream in(o.config->config_dir() / "settings.json");
    const auto json = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(json.value("prefs_width", 0), 800);
    EXPECT_EQ(json.value("prefs_height", 0), 500);
}

// Catches the start-password hint missing when no vault can satisfy it.
TEST(MainWindow, StartPasswordWithoutVaultShowsAHint) {
    OpenWindow o([](const std::filesystem::path& dir) { write_settings(dir, R"({"require_startup_password": true})"); });
    EXPECT_TRUE(run_until(
        [&] {
            return find_label(o.root(),
                              "Startpasswort aktiv, aber kein Tresor vorhanden – bitte in Einstellungen › Sicherheit "
                              "anlegen") != nullptr;
        }));
}

// Catches the theme sheet not being regenerated on settings and theme events.
TEST(MainWindow, StyleSheetFollowsEventsOneAndThree) {
    OpenWindow o;
    auto css = [] { return gobj::take_string(gtk_css_provider_to_string(theme_css::theme_provider())); };
    EXPECT_NE(css().find("font-size: 12pt;"), std::string::npos);
    o.set([](Settings& s) { s.sidebar_font_size = 11; });
    EXPECT_NE(css().find("font-size: 11pt;"), std::string::npos);
    EXPECT_EQ(adw_style_manager_get_color_scheme(adw_style_manager_get_default()), ADW_COLOR_SCHEME_FORCE_DARK);

    // A theme file named like the active theme appears: event 3 picks it up.
    o.settings().theme_name = "Hell";
    std::filesystem::create_directories(o.config->config_dir() / "themes");
    spit(o.config->config_dir() / "themes" / "hell.json",
         R"({"name": "Hell", "bg": "#fafafa", "fg": "#101010", "cursor": "#101010",
             "palette": ["#000000","#aa0000","#00aa00","#aaaa00","#0000aa","#aa00aa","#00aaaa","#aaaaaa",
                         "#555555","#ff5555","#55ff55","#ffff55","#5555ff","#ff55ff","#55ffff","#ffffff"]})");
    app::emit_state_event(*o.config->state, StateEvent::ThemesChanged);
    EXPECT_NE(css().find("@define-color window_bg_color rgb(250,250,250);"), std::string::npos) << css();
    EXPECT_EQ(adw_style_manager_get_color_scheme(adw_style_manager_get_default()), ADW_COLOR_SCHEME_FORCE_LIGHT);
    o.settings().theme_name = "Catppuccin Macchiato";
    app::emit_state_event(*o.config->state, StateEvent::ThemesChanged);
    EXPECT_EQ(adw_style_manager_get_color_scheme(adw_style_manager_get_default()), ADW_COLOR_SCHEME_FORCE_DARK);
}

// Catches relay icons without their fallback, label or key class.
TEST(RelayIcon, FallbackLabelAndClass) {
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    EXPECT_EQ(ui::icon_name_or_fallback("debian"), "distro-debian-symbolic");
    GtkWidget* image = g_object_ref_sink(ui::relais_icon("Debian"));
    EXPECT_TRUE(gtk_widget_has_css_class(image, "relais-icon"));
    EXPECT_TRUE(gtk_widget_has_css_class(image, "icon-Debian"));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(image), "Debian");
    g_object_unref(image);

    // Without the bundle's icons the catalogue's name is missing from the theme.
    char** saved = gtk_icon_theme_get_resource_path(theme);
    const char* none[] = {nullptr};
    gtk_icon_theme_set_resource_path(theme, none);
    EXPECT_EQ(ui::icon_name_or_fallback("debian"), "network-server-symbolic");
    image = g_object_ref_sink(ui::relais_icon("debian"));
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(image)), "network-server-symbolic");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(image), "Debian");
    EXPECT_TRUE(gtk_widget_has_css_class(image, "icon-debian"));
    g_object_unref(image);
    gtk_icon_theme_set_resource_path(theme, saved);
    g_strfreev(saved);
}
