#include "shell_support.hpp"

#include "ui/prefs/rows.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Holds a built row (floating, as the builders return it) for the test.
template <typename T>
gobj::Ref<T> hold(T* widget) {
    return gobj::Ref<T>::adopt(widget);
}

const char* subtitle_of(gpointer row) { return adw_action_row_get_subtitle(ADW_ACTION_ROW(row)); }

}  // namespace

// Catches a builder that calls its callback while building (which would
// write a setting every time a page opens), for initial values that differ
// from the widgets' own defaults and values that equal them.
TEST(RowBuilders, BuildingNeverCallsTheCallback) {
    struct Case {
        bool active;
        double value;
        std::uint32_t position;
    };
    const std::vector<Case> cases{{false, 0.0, 0}, {true, 7.5, 2}, {true, 100.0, 3}};
    const std::vector<std::string> items{"a", "b", "c", "d"};
    for (const auto& c : cases) {
        int calls = 0;
        auto sw = hold(prefs::switch_row("s", "Schalter", "", c.active, [&](bool) { ++calls; }));
        auto spin = hold(prefs::spin_row("n", "Zahl", "", c.value, 0.0, 100.0, 0.5, 1, [&](double) { ++calls; }));
        auto combo = hold(prefs::combo_row("c", "Auswahl", "", items, c.position, [&](std::uint32_t) { ++calls; }));
        auto button = hold(prefs::icon_button("user-trash-symbolic", "Löschen", [&] { ++calls; }));
        EXPECT_EQ(calls, 0) << "initial " << c.value;
        EXPECT_EQ(compat::switch_row_get_active(sw.get()), c.active);
        EXPECT_DOUBLE_EQ(compat::spin_row_get_value(spin.get()), c.value);
        EXPECT_EQ(adw_combo_row_get_selected(combo.get()), c.position);
    }
}

// Catches rows whose title, widget name or subtitle rule differ: an empty
// subtitle gives none, a single blank is a subtitle, and texts with markup
// characters are shown as typed instead of being parsed.
TEST(RowBuilders, TitlesSubtitlesAndNames) {
    struct Case {
        std::string title;
        std::string subtitle;
        const char* shown_subtitle;  // null: none
    };
    const std::vector<Case> cases{
        {"Relais & Ordner", "", nullptr},
        {"Titel", " ", " "},
        {"a<b", "R&D <i>x</i>", "R&D <i>x</i>"},
    };
    for (const auto& c : cases) {
        std::vector<gobj::Ref<GtkWidget>> rows;
        rows.push_back(gobj::Ref<GtkWidget>::adopt(GTK_WIDGET(prefs::switch_row("pref-a", c.title, c.subtitle, false, {}))));
        rows.push_back(gobj::Ref<GtkWidget>::adopt(
            GTK_WIDGET(prefs::spin_row("pref-a", c.title, c.subtitle, 1.0, 0.0, 10.0, 1.0, 0, {}))));
        rows.push_back(gobj::Ref<GtkWidget>::adopt(
            GTK_WIDGET(prefs::combo_row("pref-a", c.title, c.subtitle, {"x"}, 0, {}))));
        for (const auto& row : rows) {
            SCOPED_TRACE(G_OBJECT_TYPE_NAME(row.get()));
            EXPECT_STREQ(gtk_widget_get_name(row.get()), "pref-a");
            EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row.get())), c.title);
            EXPECT_FALSE(adw_preferences_row_get_use_markup(ADW_PREFERENCES_ROW(row.get())));
            const char* subtitle = subtitle_of(row.get());
            if (c.shown_subtitle) EXPECT_STREQ(subtitle, c.shown_subtitle);
            else EXPECT_TRUE(subtitle == nullptr || *subtitle == '\0') << subtitle;
        }
    }
}

// Catches a change made by code after construction that does not reach the
// callback, or reaches it with a stale or wrong value.
TEST(RowBuilders, ChangesFromCodeCallTheCallback) {
    std::vector<bool> switched;
    auto sw = hold(prefs::switch_row("s", "S", "", false, [&](bool v) { switched.push_back(v); }));
    compat::switch_row_set_active(sw.get(), true);
    compat::switch_row_set_active(sw.get(), false);
    EXPECT_EQ(switched, (std::vector<bool>{true, false}));

    std::vector<double> values;
    auto spin = hold(prefs::spin_row("n", "N", "", 10.0, 6.0, 48.0, 1.0, 0, [&](double v) { values.push_back(v); }));
    compat::spin_row_set_value(spin.get(), 14.0);
    // Beyond the range: the row clamps, and the callback sees the clamped value.
    compat::spin_row_set_value(spin.get(), 100.0);
    EXPECT_EQ(values, (std::vector<double>{14.0, 48.0}));

    std::vector<std::uint32_t> positions;
    auto combo = hold(prefs::combo_row("c", "C", "", {"Alt", "Ctrl", "Shift"}, 1,
                                       [&](std::uint32_t p) { positions.push_back(p); }));
    adw_combo_row_set_selected(combo.get(), 2);
    adw_combo_row_set_selected(combo.get(), 0);
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{2, 0}));
    auto* model = G_LIST_MODEL(adw_combo_row_get_model(combo.get()));
    ASSERT_EQ(g_list_model_get_n_items(model), 3u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(model), 2), "Shift");
}

// Catches a spin row whose value is set before its range or digits (the
// value would be clamped to the default range, or rounded to whole numbers).
TEST(RowBuilders, SpinRowKeepsFractionalInitialValue) {
    auto spin = hold(prefs::spin_row("pref-line-height", "Zeilenhöhe", "", 1.25, 1.0, 2.0, 0.05, 2, {}));
    EXPECT_DOUBLE_EQ(compat::spin_row_get_value(spin.get()), 1.25);
    EXPECT_EQ(gtk_spin_button_get_digits(compat::spin_row_get_spin_button(spin.get())), 2u);
}

// Catches an icon button that is not flat or centred, lacks its tooltip or
// icon, gets a widget name, or does not run its callback on a click.
TEST(RowBuilders, IconButton) {
    int clicks = 0;
    auto button = hold(prefs::icon_button("document-edit-symbolic", "User „a&b“ bearbeiten", [&] { ++clicks; }));
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(button.get()), "flat"));
    EXPECT_EQ(gtk_widget_get_valign(GTK_WIDGET(button.get())), GTK_ALIGN_CENTER);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(button.get())), "User „a&b“ bearbeiten");
    EXPECT_STREQ(gtk_button_get_icon_name(button.get()), "document-edit-symbolic");
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(button.get())), "GtkButton");
    g_signal_emit_by_name(button.get(), "clicked");
    g_signal_emit_by_name(button.get(), "clicked");
    EXPECT_EQ(clicks, 2);
}

// Catches a callback that outlives its row (a setter holding the state would
// keep it alive forever) or a row kept alive by its own callback.
TEST(RowBuilders, CallbackIsReleasedWithTheRow) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> weak = token;
    {
        auto sw = hold(prefs::switch_row("s", "S", "", false, [token](bool) {}));
        auto button = hold(prefs::icon_button("user-trash-symbolic", "x", [token] {}));
        token.reset();
        EXPECT_FALSE(weak.expired());
        shell_test::FinalizeWatch watch(sw.get());
        sw.reset();
        EXPECT_TRUE(watch.finalized());
    }
    EXPECT_TRUE(weak.expired());
}
