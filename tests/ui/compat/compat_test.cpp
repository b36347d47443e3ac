#include "shell_support.hpp"

#include "ui/compat/banner.hpp"
#include "ui/compat/choosers.hpp"
#include "ui/compat/css.hpp"
#include "ui/compat/rows.hpp"
#include "ui/compat/toolbar_view.hpp"
#include "ui/markup.hpp"

#include <chrono>
#include <string>
#include <string_view>

// Catches rows whose property notifications are missing or doubled, for
// changes made by code and by the suffix widget itself.
TEST(CompatRows, SwitchAndSpinNotifyOncePerChange) {
    auto row = gobj::Ref<TravenaSwitchRow>::adopt(compat::switch_row_new());
    int switch_notes = 0;
    gobj::connect(row.get(), "notify::active", [&](GObject*, GParamSpec*) { ++switch_notes; });
    g_object_set(row.get(), "active", TRUE, nullptr);
    EXPECT_TRUE(compat::switch_row_get_active(row.get()));
    compat::switch_row_set_active(row.get(), true);  // unchanged: no notification
    GtkWidget* toggle = shell_test::find_widget(GTK_WIDGET(row.get()), [](GtkWidget* w) { return GTK_IS_SWITCH(w); });
    ASSERT_NE(toggle, nullptr);
    gtk_switch_set_active(GTK_SWITCH(toggle), FALSE);
    gboolean active = TRUE;
    g_object_get(row.get(), "active", &active, nullptr);
    EXPECT_FALSE(active);
    EXPECT_EQ(switch_notes, 2);

    auto spin = gobj::Ref<TravenaSpinRow>::adopt(compat::spin_row_new_with_range(0.3, 1.0, 0.05));
    EXPECT_EQ(gtk_spin_button_get_digits(compat::spin_row_get_spin_button(spin.get())), 2u);
    int value_notes = 0;
    gobj::connect(spin.get(), "notify::value", [&](GObject*, GParamSpec*) { ++value_notes; });
    g_object_set(spin.get(), "digits", 3u, "value", 0.5, nullptr);
    EXPECT_DOUBLE_EQ(compat::spin_row_get_value(spin.get()), 0.5);
    compat::spin_row_set_value(spin.get(), 7.0);  // clamped to the range
    EXPECT_DOUBLE_EQ(compat::spin_row_get_value(spin.get()), 1.0);
    EXPECT_EQ(value_notes, 2);
    guint digits = 0;
    g_object_get(spin.get(), "digits", &digits, nullptr);
    EXPECT_EQ(digits, 3u);
}

// Catches a banner that reads its title as markup or shows an empty button.
TEST(CompatBanner, PlainTitleAndOptionalButton) {
    auto banner = gobj::Ref<TravenaBanner>::adopt(compat::banner_new("<i>Pfad</i> & mehr"));
    GtkWidget* label = shell_test::find_label(GTK_WIDGET(banner.get()), "<i>Pfad</i> & mehr");
    ASSERT_NE(label, nullptr);
    GtkWidget* button = shell_test::find_widget(GTK_WIDGET(banner.get()), [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(button));
    int clicks = 0;
    gobj::connect(banner.get(), "button-clicked", [&](TravenaBanner*) { ++clicks; });
    g_object_set(banner.get(), "button-label", "Schließen", "revealed", TRUE, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(button));
    EXPECT_TRUE(compat::banner_get_revealed(banner.get()));
    g_signal_emit_by_name(button, "clicked");
    EXPECT_EQ(clicks, 1);
}

// Catches a toolbar view that puts bars added later below the content.
TEST(CompatToolbarView, BarsAroundTheContent) {
    auto view = gobj::Ref<TravenaToolbarView>::adopt(compat::toolbar_view_new());
    GtkWidget* content = gtk_label_new("c");
    GtkWidget* top1 = gtk_label_new("t1");
    GtkWidget* top2 = gtk_label_new("t2");
    GtkWidget* bottom = gtk_label_new("b");
    compat::toolbar_view_set_content(view.get(), content);
    compat::toolbar_view_add_top_bar(view.get(), top1);
    compat::toolbar_view_add_bottom_bar(view.get(), bottom);
    compat::toolbar_view_add_top_bar(view.get(), top2);
    std::vector<std::string> order;
    shell_test::find_widget(GTK_WIDGET(view.get()), [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w)) order.push_back(gtk_label_get_text(GTK_LABEL(w)));
        return false;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "t2", "c", "b"}));
    EXPECT_EQ(compat::toolbar_view_get_content(view.get()), content);
}

// Catches markup in user texts reaching widgets that parse it.
TEST(Markup, EscapesEverySpecialCharacter) {
    EXPECT_EQ(markup::escape("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    auto row = gobj::Ref<GtkWidget>::adopt(adw_action_row_new());
    markup::plain_row(ADW_PREFERENCES_ROW(row.get()));
    EXPECT_FALSE(adw_preferences_row_get_use_markup(ADW_PREFERENCES_ROW(row.get())));
}

// Catches a line break that survives into a one-line text (a row, tab or
// status line two lines tall), a CR LF that becomes two spaces, and a
// multi-byte character that is cut while looking for the separators.
TEST(Markup, OneLineReplacesEveryLineBreak) {
    struct Case {
        const char* text;
        const char* want;
    } const cases[] = {
        {"a\nb", "a b"},
        {"a\r\nb", "a b"},
        {"a\rb\vc\fd", "a b c d"},
        {"a\n\nb", "a  b"},
        {"a\u0085b\u2028c\u2029d", "a b c d"},
        {"\n", " "},
        {"Ärzte \u2027 Größe \u20ac", "Ärzte \u2027 Größe \u20ac"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(markup::one_line(c.text), c.want) << c.text;
}

// Catches a one-line text long enough to overflow Pango's widths (a label
// of a million characters asked for 208,550 pixels), and a cut that counts
// bytes instead of characters or splits a character.
TEST(Markup, OneLineBoundsItsLength) {
    constexpr std::size_t MAX = markup::MAX_LINE_CHARS;
    auto repeat = [](std::string_view unit, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* label;
        std::string text;
        std::string want;
    } const cases[] = {
        {"at the bound", repeat("W", MAX), repeat("W", MAX)},
        {"one above", repeat("W", MAX + 1), repeat("W", MAX) + "…"},
        {"a million", repeat("W", 1'000'000), repeat("W", MAX) + "…"},
        {"two-byte characters", repeat("Ä", MAX + 1), repeat("Ä", MAX) + "…"},
        {"CR LF counts once", "\r\n" + repeat("W", MAX - 1), " " + repeat("W", MAX - 1)},
    };
    for (const auto& c : cases) EXPECT_TRUE(markup::one_line(c.text) == c.want) << c.label;
}

// Catches choosers that lose the colour or font handed to them.
TEST(CompatChoosers, ColourAndFontRoundTrip) {
    auto colour = gobj::Ref<GtkWidget>::adopt(compat::color_dialog_button_new());
    int notes = 0;
    gobj::connect(colour.get(), "notify::rgba", [&](GObject*, GParamSpec*) { ++notes; });
    GdkRGBA red{1.0f, 0.0f, 0.0f, 0.5f};
    compat::color_button_set_rgba(colour.get(), red);
    GdkRGBA got = compat::color_button_get_rgba(colour.get());
    EXPECT_TRUE(gdk_rgba_equal(&got, &red));  // alpha is kept, as GtkColorDialog's default
    EXPECT_EQ(notes, 1);

    auto font = gobj::Ref<GtkWidget>::adopt(compat::font_dialog_button_new());
    compat::font_button_set_family_level(font.get());
    int font_notes = 0;
    gobj::connect(font.get(), "notify::font-desc", [&](GObject*, GParamSpec*) { ++font_notes; });
    PangoFontDescription* desc = pango_font_description_from_string("Monospace 12");
    compat::font_button_set_font_desc(font.get(), desc);
    pango_font_description_free(desc);
    auto back = compat::font_button_get_font_desc(font.get());
    ASSERT_TRUE(back);
    EXPECT_STREQ(pango_font_description_get_family(back.get()), "Monospace");
    EXPECT_GE(font_notes, 1);
}

namespace {
GtkWidget* open_file_chooser() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto w = gobj::Ref<GtkWidget>::adopt(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
        if (GTK_IS_FILE_CHOOSER_DIALOG(w.get()) && gtk_widget_get_visible(w.get())) return w.get();
    }
    return nullptr;
}
}  // namespace

// Catches a file dialog that loses its settings, never completes, completes
// twice, or reports a dismissal as a file.
TEST(CompatChoosers, FileDialogCompletesOnceWithTheFileOrADismissal) {
    using namespace std::chrono_literals;
    TempDir dir;
    GtkWidget* host = gtk_window_new();
    gtk_window_present(GTK_WINDOW(host));
    auto filter = gobj::Ref<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), "JSON-Dateien (*.json)");
    gtk_file_filter_add_pattern(filter.get(), "*.json");
    compat::FileDialog dialog{"JSON-Inventar exportieren", "Exportieren", "travena-export.json", dir.path(), {filter},
                              filter};
    std::vector<compat::FileDialogResult> results;
    dialog.save(GTK_WINDOW(host), [&](compat::FileDialogResult r) { results.push_back(std::move(r)); });
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(shell_test::run_until([&] { return (chooser = open_file_chooser()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "JSON-Inventar exportieren");
    EXPECT_EQ(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser)), filter.get());
    gobj::CharPtr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser)));
    EXPECT_STREQ(name.get(), "travena-export.json");
    // The chooser answers a save only once it has loaded the folder.
    shell_test::run_for(std::chrono::milliseconds(300));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(shell_test::run_until([&] { return !results.empty(); }));
    ASSERT_TRUE(results[0].has_value());
    gobj::CharPtr path(g_file_get_path(results[0]->get()));
    EXPECT_EQ(std::filesystem::path(path.get()), dir.path() / "travena-export.json");

    compat::FileDialog open_dialog{"JSON-Inventar importieren", "Importieren", "", std::nullopt, {}, nullptr};
    open_dialog.open(GTK_WINDOW(host), [&](compat::FileDialogResult r) { results.push_back(std::move(r)); });
    ASSERT_TRUE(shell_test::run_until([&] { return (chooser = open_file_chooser()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(shell_test::run_until([&] { return results.size() == 2; }));
    ASSERT_FALSE(results[1].has_value());
    EXPECT_TRUE(results[1].error().dismissed);
    shell_test::run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(results.size(), 2u);
    gtk_window_destroy(GTK_WINDOW(host));
}
