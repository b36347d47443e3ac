#include "shell_support.hpp"

#include "ui/window/main_window.hpp"

#include <chrono>

using namespace std::chrono_literals;
using shell_test::fresh_config;
using shell_test::run_until;

namespace {

struct ShownWindow {
    std::unique_ptr<shell_test::Config> config = fresh_config();
    window::WindowPtr w = window::build_main_window(shell_test::application(), config->state);
    ShownWindow() {
        window::present_main_window(w, false);
        EXPECT_TRUE(run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }, 30s));
    }
    ~ShownWindow() {
        if (w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
};

bool visible(gpointer widget) { return gtk_widget_get_visible(GTK_WIDGET(widget)); }

}  // namespace

// Catches the tab bar and the right tab list shown together, or the hidden
// state leaving one of them up.
TEST(TabChrome, OneFunctionSetsThePair) {
    ShownWindow o;
    struct Case {
        window::TabChrome shown;
        bool bar;
        bool list;
    };
    const Case cases[] = {
        {window::TabChrome::RightList, false, true},
        {window::TabChrome::None, false, false},
        {window::TabChrome::TabBar, true, false},
    };
    for (const auto& c : cases) {
        window::set_tab_chrome(*o.w, c.shown);
        EXPECT_EQ(visible(o.w->tab_bar.get()), c.bar);
        EXPECT_EQ(visible(o.w->right_sidebar.get()), c.list);
    }
}

// Catches a window record that still answers for a destroyed window, or a
// phase that does not follow presenting, the close request and the end.
TEST(WindowPhase, FollowsTheWindow) {
    ShownWindow o;
    EXPECT_EQ(o.w->phase, window::WindowPhase::Shown);
    window::WeakWindow weak = o.w;
    gtk_window_close(GTK_WINDOW(o.w->window));
    EXPECT_TRUE(run_until([&] { return o.w->phase == window::WindowPhase::Destroyed; }, 30s));
    EXPECT_EQ(window::lock(weak), nullptr);
}

// Catches a step back in the window's life going unnoticed, such as a
// close request handled again as if the window were newly shown.
TEST(WindowPhaseDeathTest, StepBackAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using P = window::WindowPhase;
    struct Step {
        P from;
        P to;
        bool allowed;
    };
    const Step steps[] = {
        {P::Built, P::Shown, true},        {P::Built, P::Destroyed, true}, {P::Shown, P::Closing, true},
        {P::Shown, P::Destroyed, true},    {P::Closing, P::Closing, true}, {P::Closing, P::Destroyed, true},
        {P::Closing, P::Shown, false},     {P::Destroyed, P::Closing, false}, {P::Shown, P::Built, false},
        {P::Destroyed, P::Destroyed, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.from) * 10 + static_cast<int>(s.to));
        window::MainWindow record;
        record.phase = s.from;
        if (s.allowed) {
            window::advance_phase(record, s.to);
            EXPECT_EQ(record.phase, s.to);
        } else {
            EXPECT_DEATH(window::advance_phase(record, s.to), "Hauptfenster von");
        }
    }
}

// Catches header tooltips that name a fixed key instead of the configured
// shortcut (the split buttons once said Ctrl+Shift+E, a key that goes to the
// terminal), or that keep the old text after the setting changes.
TEST(HeaderTooltips, ShowTheConfiguredShortcuts) {
    ShownWindow o;
    GtkWidget* header = GTK_WIDGET(o.w->header.get());
    auto tooltip_of = [&](const char* icon) -> std::string {
        GtkWidget* button = shell_test::find_widget(header, [icon](GtkWidget* x) {
            return GTK_IS_BUTTON(x) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(x)), icon) == 0;
        });
        const char* text = button ? gtk_widget_get_tooltip_text(button) : nullptr;
        return text ? text : "(none)";
    };
    struct Case {
        const char* icon;
        std::string Settings::*field;
        const char* before;
        const char* changed_to;
        const char* after;
    };
    const Case cases[] = {
        {"view-split-horizontal-symbolic", &Settings::shortcut_split_h, "Horizontal teilen (Ctrl+%)", "Alt+H",
         "Horizontal teilen (Alt+H)"},
        {"view-split-vertical-symbolic", &Settings::shortcut_split_v, "Vertikal teilen (Ctrl+\")", "Ctrl+Shift+V",
         "Vertikal teilen (Ctrl+Shift+V)"},
        {"sidebar-show-symbolic", &Settings::shortcut_toggle_left_sidebar, "Seitenleiste ein-/ausblenden (F9)", "F8",
         "Seitenleiste ein-/ausblenden (F8)"},
    };
    for (const auto& c : cases) EXPECT_EQ(tooltip_of(c.icon), c.before);
    for (const auto& c : cases) {
        app::set_setting(*o.config->state, c.field, std::string(c.changed_to));
        EXPECT_EQ(tooltip_of(c.icon), c.after);
    }
}

// Catches a header tooltip that shows empty brackets, "Horizontal teilen ()",
// for a shortcut whose text is empty (no shortcut), or keeps them when a
// shortcut is given again.
TEST(HeaderTooltips, OmitTheBracketsOfAnEmptyShortcut) {
    ShownWindow o;
    GtkWidget* header = GTK_WIDGET(o.w->header.get());
    auto tooltip_of = [&](const char* name) -> std::string {
        GtkWidget* button = shell_test::find_by_name(header, name);
        const char* text = button ? gtk_widget_get_tooltip_text(button) : nullptr;
        return text ? text : "(none)";
    };
    struct Case {
        const char* name;
        std::string Settings::*field;
        const char* text;
        const char* tooltip;
    };
    const Case cases[] = {
        {"header-split-h", &Settings::shortcut_split_h, "", "Horizontal teilen"},
        {"header-split-v", &Settings::shortcut_split_v, "", "Vertikal teilen"},
        {"header-sidebar-toggle", &Settings::shortcut_toggle_left_sidebar, "", "Seitenleiste ein-/ausblenden"},
        {"header-split-h", &Settings::shortcut_split_h, "Alt+H", "Horizontal teilen (Alt+H)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
        app::set_setting(*o.config->state, c.field, std::string(c.text));
        EXPECT_EQ(tooltip_of(c.name), c.tooltip);
    }
}
