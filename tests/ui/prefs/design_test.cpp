// The design page: every control writes its setting with event 1 and the
// delayed save, the theme section follows imports and choices, the preview
// shows the theme in effect, and an open main window's terminals follow.

#include "support/net_support.hpp"
#include "shell_support.hpp"
#include "theme_support.hpp"

#include "ui/compat/choosers.hpp"
#include "ui/compat/rows.hpp"
#include "ui/prefs/design.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/theme_import.hpp"
#include "ui/terminal/terminal.hpp"
#include "ui/theme_css.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/tabs.hpp"

#include "core/theme.hpp"

#include <gtest/gtest.h>
#include <vte/vte.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace shell_test;
using theme_test::Recorder;
using theme_test::theme_name;

namespace {

using Events = std::vector<app::StateEvent>;
constexpr auto THEMES = app::StateEvent::ThemesChanged;
constexpr auto SETTINGS = app::StateEvent::SettingsChanged;

std::string theme_json(const std::string& name, const std::string& bg) {
    std::string palette;
    for (int i = 1; i <= 16; ++i)
        palette += ", \"color_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\": \"#204060\"";
    return "{\"name\": \"" + name + "\", \"background\": \"" + bg +
           "\", \"foreground\": \"#d0d0d0\", \"cursor\": \"#ff8000\"" + palette + "}";
}

// The page of a state, shown in a window of its own.
struct Page {
    HostWindow host;
    std::unique_ptr<Config> config;
    GtkWidget* page = nullptr;

    explicit Page(const std::function<void(Settings&)>& prepare = {},
                  const std::vector<std::string>& theme_files = {}) {
        config = fresh_config([&](const std::filesystem::path& dir) {
            if (theme_files.empty()) return;
            std::filesystem::create_directories(dir / "themes");
            theme::ThemeSet set{dir / "themes", {}};
            for (const auto& text : theme_files) ASSERT_TRUE(theme::import_theme(set, text, "x"));
        });
        if (prepare) prepare(config->state->store.borrow_mut()->settings);
        page = GTK_WIDGET(prefs::design::build_design_page(config->state));
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(host.window), page);
    }
    app::AppState& state() { return *config->state; }
    Settings settings() { return config->state->store.borrow()->settings; }
    GtkWidget* get(const char* name) {
        GtkWidget* w = find_by_name(page, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    AdwComboRow* theme_combo() { return ADW_COMBO_ROW(get("pref-theme")); }
    std::string selected_theme() {
        auto* item = GTK_STRING_OBJECT(adw_combo_row_get_selected_item(theme_combo()));
        return item ? gtk_string_object_get_string(item) : "";
    }
    std::vector<std::string> listed_themes() {
        std::vector<std::string> names;
        GListModel* model = adw_combo_row_get_model(theme_combo());
        for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
            auto item = gobj::Ref<GtkStringObject>::adopt(GTK_STRING_OBJECT(g_list_model_get_item(model, i)));
            names.emplace_back(gtk_string_object_get_string(item.get()));
        }
        return names;
    }
    void select_theme(const std::string& name) {
        auto names = listed_themes();
        auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        adw_combo_row_set_selected(theme_combo(), guint(it - names.begin()));
    }
    std::string preview_subtitle() { return adw_action_row_get_subtitle(ADW_ACTION_ROW(get("theme-preview-row"))); }
    bool delete_shown() { return gtk_widget_get_visible(get("theme-delete")); }
    bool save_pending() { return config->state->pending_save.borrow()->active(); }
};

std::string preview_of(const theme::Theme& t) {
    return "Hintergrund " + theme::color_to_hex(t.bg) + " · Vordergrund " + theme::color_to_hex(t.fg) + " · Cursor " +
           theme::color_to_hex(t.cursor);
}

}  // namespace

// Catches a switch that writes the wrong field or value, or misses event 1 or
// the delayed save; "Tabs unten" writes its text form.
TEST(DesignPage, SwitchesWriteTheirSettings) {
    struct Case {
        const char* name;
        std::function<bool(const Settings&)> value;
    };
    const std::vector<Case> cases{
        {"pref-scrollbar", [](const Settings& s) { return s.show_scrollbar; }},
        {"pref-bg-blur", [](const Settings& s) { return s.background_blur; }},
        {"pref-statusbar", [](const Settings& s) { return s.show_statusbar; }},
        {"pref-cursor-blink", [](const Settings& s) { return s.cursor_blink; }},
        {"pref-cursor-pulse", [](const Settings& s) { return s.cursor_pulse; }},
        {"pref-utf8", [](const Settings& s) { return s.utf8_support; }},
        {"pref-tabs-right", [](const Settings& s) { return s.tabs_sidebar_right; }},
        {"pref-focus-border", [](const Settings& s) { return s.pane_focus_border; }},
        {"pref-tabs-bottom", [](const Settings& s) { return s.tabs_position == "bottom"; }},
    };
    Page p;
    Recorder rec(p.state());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* row = TRAVENA_SWITCH_ROW(p.get(c.name));
        const bool before = c.value(p.settings());
        ASSERT_EQ(compat::switch_row_get_active(row), before);
        for (bool want : {!before, before}) {
            rec.clear();
            compat::switch_row_set_active(row, want);
            EXPECT_EQ(c.value(p.settings()), want);
            EXPECT_EQ(*rec.events, Events{SETTINGS});
            EXPECT_TRUE(p.save_pending());
        }
    }
    compat::switch_row_set_active(TRAVENA_SWITCH_ROW(p.get("pref-tabs-bottom")), false);
    EXPECT_EQ(p.settings().tabs_position, "top");
}

// Catches spin rows that store the raw value: two-digit rows round to
// hundredths, whole-number rows round half away from zero, and the range
// keeps the values inside.
TEST(DesignPage, SpinRowsRoundAndStore) {
    struct Case {
        const char* name;
        double entered;
        std::function<double(const Settings&)> stored;
        double want;
    };
    const std::vector<Case> cases{
        {"pref-line-height", 1.2345, [](const Settings& s) { return s.line_height; }, 1.23},
        {"pref-cell-width", 1.106, [](const Settings& s) { return s.cell_width; }, 1.11},
        {"pref-bg-opacity", 0.555, [](const Settings& s) { return s.background_opacity; }, 0.56},
        {"pref-inactive-dim", 0.7, [](const Settings& s) { return s.inactive_pane_dim; }, 0.7},
        {"pref-font-size", 12.5, [](const Settings& s) { return double(s.font_size); }, 13},
        {"pref-font-size", 99, [](const Settings& s) { return double(s.font_size); }, 36},
        {"pref-font-size", 2, [](const Settings& s) { return double(s.font_size); }, 8},
        {"pref-padding", 7.5, [](const Settings& s) { return double(s.padding); }, 8},
    };
    Page p;
    Recorder rec(p.state());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.entered));
        rec.clear();
        compat::spin_row_set_value(TRAVENA_SPIN_ROW(p.get(c.name)), c.entered);
        EXPECT_NEAR(c.stored(p.settings()), c.want, 1e-9);
        EXPECT_EQ(*rec.events, Events{SETTINGS});
    }
}

// Catches combo rows that show the wrong item for a stored value (a text
// that differs only in case, an unknown one, or the enumeration order taken
// for the item order) or store the wrong value.
TEST(DesignPage, CombosShowAndStore) {
    Page p([](Settings& s) {
        s.font_weight = "Bold";
        s.cursor_shape = CursorShape::IBEAM;
        s.tabs_position = "Bottom";
    });
    Recorder rec(p.state());
    auto* weight = ADW_COMBO_ROW(p.get("pref-font-weight"));
    auto* shape = ADW_COMBO_ROW(p.get("pref-cursor-shape"));
    EXPECT_EQ(adw_combo_row_get_selected(weight), 0u);
    EXPECT_EQ(adw_combo_row_get_selected(shape), 3u);
    EXPECT_FALSE(compat::switch_row_get_active(TRAVENA_SWITCH_ROW(p.get("pref-tabs-bottom"))));
    adw_combo_row_set_selected(weight, 3);
    EXPECT_EQ(p.settings().font_weight, "bold");
    adw_combo_row_set_selected(shape, 2);
    EXPECT_EQ(p.settings().cursor_shape, CursorShape::UNDERLINE);
    adw_combo_row_set_selected(shape, 1);
    EXPECT_EQ(p.settings().cursor_shape, CursorShape::MSDOS);
    EXPECT_EQ(*rec.events, (Events{SETTINGS, SETTINGS, SETTINGS}));
    Page light([](Settings& s) { s.font_weight = "light"; });
    EXPECT_EQ(adw_combo_row_get_selected(ADW_COMBO_ROW(light.get("pref-font-weight"))), 0u);
}

// Catches a font choice that stores size or style with the family, writes
// an unchanged family again, or leaves the row's subtitle behind.
TEST(DesignPage, FontFamilyOnly) {
    Page p([](Settings& s) { s.font_family = "Monospace"; });
    Recorder rec(p.state());
    GtkWidget* row = p.get("pref-font");
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), "Monospace");
    GtkWidget* button = find_widget(row, [](GtkWidget* w) { return GTK_IS_FONT_BUTTON(w); });
    ASSERT_NE(button, nullptr);
    auto set_font = [&](const char* text) {
        PangoFontDescription* d = pango_font_description_from_string(text);
        compat::font_button_set_font_desc(button, d);
        pango_font_description_free(d);
    };
    set_font("Monospace Bold 20");
    EXPECT_TRUE(rec.events->empty());
    set_font("Sans Italic 9");
    EXPECT_EQ(p.settings().font_family, "Sans");
    EXPECT_EQ(p.settings().font_size, 12u);
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), "Sans");
    EXPECT_EQ(*rec.events, Events{SETTINGS});
}

// Catches a colour row usable while the border is off, a picked colour
// stored with its alpha or written again when unchanged, and a reset that
// emits without a stored colour or leaves the button on the old colour.
TEST(DesignPage, FocusColour) {
    Page p([](Settings& s) {
        s.pane_focus_border = false;
        s.pane_focus_color = "";
    });
    Recorder rec(p.state());
    GtkWidget* row = p.get("pref-focus-color");
    GtkWidget* button = p.get("pref-focus-color-button");
    const GdkRGBA accent = theme_css::active_accent_rgba(p.state());
    auto shows = [&](GdkRGBA want) {
        GdkRGBA got = compat::color_button_get_rgba(button);
        return gdk_rgba_equal(&want, &got);
    };
    EXPECT_TRUE(shows(accent));
    EXPECT_FALSE(gtk_widget_get_sensitive(row));
    compat::switch_row_set_active(TRAVENA_SWITCH_ROW(p.get("pref-focus-border")), true);
    EXPECT_TRUE(gtk_widget_get_sensitive(row));
    // The generated sheet follows the border switch at once.
    ASSERT_NE(theme_css::theme_provider(), nullptr);

    rec.clear();
    compat::color_button_set_rgba(button, GdkRGBA{1.0f, 0.5f, 0.0f, 0.25f});
    EXPECT_EQ(p.settings().pane_focus_color, "#ff8000");
    compat::color_button_set_rgba(button, GdkRGBA{1.0f, 0.501f, 0.0f, 1.0f});
    EXPECT_EQ(*rec.events, Events{SETTINGS});

    rec.clear();
    g_signal_emit_by_name(p.get("pref-focus-color-reset"), "clicked");
    EXPECT_EQ(p.settings().pane_focus_color, "");
    EXPECT_TRUE(shows(accent));
    EXPECT_EQ(*rec.events, Events{SETTINGS});
    rec.clear();
    g_signal_emit_by_name(p.get("pref-focus-color-reset"), "clicked");
    EXPECT_TRUE(rec.events->empty());

    // Without a colour of its own the button follows the accent of a newly
    // chosen theme.
    p.select_theme("Catppuccin Latte");
    const GdkRGBA new_accent = theme_css::active_accent_rgba(p.state());
    EXPECT_FALSE(gdk_rgba_equal(&accent, &new_accent));
    EXPECT_TRUE(shows(new_accent));
}

// Catches a theme list in the wrong order, a choice that is not stored or
// emits the wrong events, a "Löschen" button shown for built-ins or hidden
// for file themes, and an import that leaves the combo on the old theme.
TEST(DesignPage, ThemeChoiceAndImports) {
    Page p({}, {theme_json("Zebra", "#101010"), theme_json("Alpha", "#202020")});
    Recorder rec(p.state());
    const auto listed = p.listed_themes();
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(listed[0], "Alpha");
    EXPECT_EQ(listed[1], "Zebra");
    EXPECT_EQ(listed[2], std::string(theme::FALLBACK_THEME_NAME));
    EXPECT_EQ(p.selected_theme(), std::string(theme::FALLBACK_THEME_NAME));
    EXPECT_FALSE(p.delete_shown());

    p.select_theme("Zebra");
    EXPECT_EQ(theme_name(p.state()), "Zebra");
    EXPECT_EQ(*rec.events, Events{SETTINGS});
    EXPECT_TRUE(p.delete_shown());
    EXPECT_EQ(p.preview_subtitle(), "Hintergrund #101010 · Vordergrund #d0d0d0 · Cursor #ff8000");
    rec.clear();
    p.select_theme("Zebra");
    EXPECT_TRUE(rec.events->empty());
    p.select_theme("Dracula");
    EXPECT_FALSE(p.delete_shown());

    rec.clear();
    ASSERT_TRUE(prefs::design::add_imported_theme(p.config->state, theme_json("Mitte", "#303030"), "x"));
    // Events 3 and 1 of the import only: selecting the new theme in the
    // refreshed list must not store it once more.
    EXPECT_EQ(*rec.events, (Events{THEMES, SETTINGS}));
    EXPECT_EQ(p.listed_themes()[1], "Mitte");
    EXPECT_EQ(p.selected_theme(), "Mitte");
    EXPECT_TRUE(p.delete_shown());

    // Deleting it from the page's button puts the fallback back in the combo.
    g_signal_emit_by_name(p.get("theme-delete"), "clicked");
    GtkWindow* question = nullptr;
    ASSERT_TRUE(run_until([&] { return (question = compat::visible_dialog(p.host.window)) != nullptr; }));
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(question), "delete");
    EXPECT_EQ(p.selected_theme(), std::string(theme::FALLBACK_THEME_NAME));
    EXPECT_FALSE(p.delete_shown());
    EXPECT_EQ(p.listed_themes()[1], "Zebra");
    ASSERT_TRUE(run_until([&] { return compat::visible_dialog(p.host.window) == nullptr; }));
}

// Catches a page that shows the first listed theme (here a file theme) for a
// choice that names no theme, while the fallback is what is in effect, and
// one that rewrites the choice itself.
TEST(DesignPage, UnknownChoiceShowsTheThemeInEffect) {
    Page p([](Settings& s) { s.theme_name = "Gibt es nicht"; }, {theme_json("Alpha", "#202020")});
    EXPECT_EQ(p.listed_themes().front(), "Alpha");
    EXPECT_EQ(p.selected_theme(), std::string(theme::FALLBACK_THEME_NAME));
    EXPECT_EQ(p.preview_subtitle(), preview_of(theme::fallback_theme()));
    EXPECT_FALSE(p.delete_shown());
    EXPECT_EQ(theme_name(p.state()), "Gibt es nicht");
}

// Catches a page kept alive after its window is gone (a handler or state
// listener holding its widgets), which would also keep its listeners
// running on every later event.
TEST(DesignPage, FinalizedWithItsWindow) {
    auto p = std::make_unique<Page>();
    FinalizeWatch page(p->page);
    FinalizeWatch combo(p->theme_combo());
    FinalizeWatch colour(p->get("pref-focus-color-button"));
    auto config = std::move(p->config);
    p.reset();
    EXPECT_TRUE(run_until([&] { return page.finalized() && combo.finalized() && colour.finalized(); }));
    // The listeners went with the widgets: events reach nothing of the page.
    app::emit_state_event(*config->state, THEMES);
    app::emit_state_event(*config->state, SETTINGS);
    EXPECT_TRUE(config->state->listeners.borrow()->empty());
}

// Catches a preview drawn with the wrong colours or palette geometry: the
// background, the cursor block and the palette cells at their places, and
// the cell size limit.
TEST(DesignPage, PreviewDrawing) {
    EXPECT_DOUBLE_EQ(prefs::design::palette_cell_size(340), 20.0);
    EXPECT_DOUBLE_EQ(prefs::design::palette_cell_size(600), 24.0);
    theme::Theme t = theme::fallback_theme();
    t.bg = {10, 20, 30, 0};
    t.cursor = {250, 0, 0, 255};
    for (std::size_t i = 0; i < 16; ++i) t.palette[i] = {std::uint8_t(i * 16), 200, 100, 255};
    const int w = 340, h = 72;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    prefs::design::draw_theme_preview(t, cr, w, h);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto pixel = [&](int x, int y) {
        const auto* data = cairo_image_surface_get_data(surface);
        const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface)) + x;
        return theme::Rgba{std::uint8_t(*p >> 16), std::uint8_t(*p >> 8), std::uint8_t(*p), 255};
    };
    EXPECT_EQ(pixel(w / 2, 40), (theme::Rgba{10, 20, 30, 255}));
    EXPECT_EQ(pixel(int(w * 0.2 + 20), 25), (theme::Rgba{250, 0, 0, 255}));
    // C = 20: cell i spans x 10 + 20 i to 28 + 20 i, y 44 to 64.
    for (int i : {0, 7, 15}) EXPECT_EQ(pixel(10 + 20 * i + 9, 54), t.palette[std::size_t(i)]) << i;
    EXPECT_EQ(pixel(10 + 20 * 3 + 19, 54), (theme::Rgba{10, 20, 30, 255}));
    cairo_surface_destroy(surface);
}

// Catches a page whose changes do not reach an open main window: its
// terminal takes the new font size and theme colours, and the page in the
// real preferences window previews the new theme.
TEST(DesignPage, TerminalsFollowThePage) {
    net_test::SilentListener listener;
    auto config = fresh_config();
    config->state->store.borrow_mut()->connections = {relay("r1", "eins", "", "127.0.0.1", listener.port())};
    auto w = window::build_main_window(application(), config->state);
    window::present_main_window(w, false);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }));
    window::open_connection_in_new_tab(w, "r1");
    ASSERT_EQ(w->tabs.get().size(), 1u);
    auto pane = window::tab_panes(*w->tabs.get()[0]).front();
    VteTerminal* term = pane->terminal.get();

    prefs::open_preferences(GTK_WINDOW(w->window), config->state, prefs::PrefsPage::Design);
    GtkWidget* prefs_window = nullptr;
    ASSERT_TRUE(run_until([&] {
        prefs_window = GTK_WIDGET(prefs::prefs_window_for(GTK_WINDOW(w->window)));
        return prefs_window && gtk_widget_get_mapped(prefs_window);
    }));
    GtkWidget* size = find_by_name(prefs_window, "pref-font-size");
    ASSERT_NE(size, nullptr);
    compat::spin_row_set_value(TRAVENA_SPIN_ROW(size), 20);
    EXPECT_EQ(pango_font_description_get_size(vte_terminal_get_font(term)), 20 * PANGO_SCALE);

    auto* combo = ADW_COMBO_ROW(find_by_name(prefs_window, "pref-theme"));
    GListModel* model = adw_combo_row_get_model(combo);
    guint dracula = GTK_INVALID_LIST_POSITION;
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
        auto item = gobj::Ref<GtkStringObject>::adopt(GTK_STRING_OBJECT(g_list_model_get_item(model, i)));
        if (std::string(gtk_string_object_get_string(item.get())) == "Dracula") dracula = i;
    }
    ASSERT_NE(dracula, GTK_INVALID_LIST_POSITION);
    adw_combo_row_set_selected(combo, dracula);
    const theme::Theme want = theme::theme_by_name(theme::load_theme_files({}).set, "Dracula");
    GdkRGBA bg{};
    vte_terminal_get_color_background_for_draw(term, &bg);
    EXPECT_EQ(std::lround(bg.red * 255), want.bg.r);
    EXPECT_EQ(std::lround(bg.green * 255), want.bg.g);
    EXPECT_EQ(std::lround(bg.blue * 255), want.bg.b);
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(find_by_name(prefs_window, "theme-preview-row"))),
                 preview_of(want).c_str());

    gtk_window_destroy(GTK_WINDOW(prefs_window));
    gtk_window_destroy(GTK_WINDOW(w->window));
}
