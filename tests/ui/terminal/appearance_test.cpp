// Colours, fonts, cursor and padding of a terminal, the zoom keys and the
// clipboard keys, on real VTE terminals.

#include "shell_support.hpp"
#include "vte_support.hpp"

#include "ui/terminal/terminal.hpp"
#include "ui/terminal/appearance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace shell_test;
using vte_test::ShowWindow;

namespace {

// Each caller gets a terminal of its own, so a font scale or selection left by one case never
// reaches the next.
gobj::Ref<VteTerminal> new_terminal() { return gobj::Ref<VteTerminal>::adopt(VTE_TERMINAL(vte_terminal_new())); }

// Every colour gets distinct channel values and a non-opaque alpha byte, so a test can tell an
// alpha byte that leaked into a colour from one that was dropped. Palette entry i gets red i*10;
// entry 15, for example, gets 150.
theme::Theme test_theme() {
    theme::Theme t = theme::fallback_theme();
    t.bg = {10, 20, 30, 7};
    t.fg = {200, 210, 220, 9};
    t.cursor = {255, 0, 128, 0};
    for (std::size_t i = 0; i < t.palette.size(); ++i)
        t.palette[i] = {static_cast<std::uint8_t>(i * 10), 0, 255, 1};
    return t;
}

// The read is asynchronous: the callback fills the stack Result, and run_until spins the main loop
// until it has run. A read that yields no text comes back as an empty string.
std::string clipboard_text(GtkWidget* widget) {
    GdkClipboard* clipboard = gtk_widget_get_clipboard(widget);
    struct Result {
        bool done = false;
        std::string text;
    } result;
    gdk_clipboard_read_text_async(
        clipboard, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), res, nullptr);
            r->text = text ? text : "";
            g_free(text);
            r->done = true;
        },
        &result);
    EXPECT_TRUE(run_until([&] { return result.done; }));
    return result.text;
}

}  // namespace

// Catches a missing clamp or a wrong mapping of the settings that VTE would
// hide behind clamps of its own (cell scales) or take as they are.
TEST(TerminalAppearance, SettingsBecomeTheseValues) {
    // Each case pairs raw settings with the values resolve_appearance must produce from them.
    struct Case {
        double opacity;
        double cell_width;
        const char* weight;
        CursorShape shape;
        double want_alpha;
        double want_cell_width;
        PangoWeight want_weight;
        VteCursorShape want_shape;
    };
    // The first two rows probe the clamps from both sides. Opacity 0.1 becomes alpha 0.3 and 1.7
    // becomes 1.0; cell width 2.0 becomes 1.5 and 0.5 becomes 0.8. "Bold" with a capital falls
    // back to normal weight while "bold" is bold, and MSDOS maps to VTE's underline.
    const Case cases[] = {
        {0.1, 2.0, "bold", CursorShape::BLOCK, 0.3, 1.5, PANGO_WEIGHT_BOLD, VTE_CURSOR_SHAPE_BLOCK},
        {1.7, 0.5, "Bold", CursorShape::MSDOS, 1.0, 0.8, PANGO_WEIGHT_NORMAL, VTE_CURSOR_SHAPE_UNDERLINE},
        {0.5, 1.2, "medium", CursorShape::IBEAM, 0.5, 1.2, PANGO_WEIGHT_MEDIUM, VTE_CURSOR_SHAPE_IBEAM},
        {0.98, 1.0, "semibold", CursorShape::UNDERLINE, 0.98, 1.0, PANGO_WEIGHT_SEMIBOLD, VTE_CURSOR_SHAPE_UNDERLINE},
        {1.0, 0.8, "regular", CursorShape::BLOCK, 1.0, 0.8, PANGO_WEIGHT_NORMAL, VTE_CURSOR_SHAPE_BLOCK},
    };
    const theme::Theme theme = test_theme();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        Settings s;
        s.background_opacity = c.opacity;
        s.cell_width = c.cell_width;
        s.font_weight = c.weight;
        s.cursor_shape = c.shape;
        // Deliberately below any sensible height, and it must come back unchanged.
        s.line_height = 0.2;  // passed on unclamped
        const auto a = terminal::resolve_appearance(s, theme);
        EXPECT_NEAR(a.background.alpha, c.want_alpha, 1e-6);
        EXPECT_NEAR(a.cell_width_scale, c.want_cell_width, 1e-9);
        EXPECT_EQ(a.weight, c.want_weight);
        EXPECT_EQ(a.shape, c.want_shape);
        EXPECT_DOUBLE_EQ(a.cell_height_scale, 0.2);
    }
}

// Catches theme alpha bytes leaking into the colours, or channels not
// scaled to 0..1.
TEST(TerminalAppearance, ThemeColoursAreOpaqueExceptTheBackground) {
    // Only the background takes the opacity; the foreground, cursor and palette must come back
    // with alpha 1.0 whatever the theme's alpha byte was.
    Settings s;
    s.background_opacity = 0.6;
    const auto a = terminal::resolve_appearance(s, test_theme());
    EXPECT_NEAR(a.foreground.red, 200 / 255.0, 1e-6);
    EXPECT_NEAR(a.foreground.alpha, 1.0, 1e-6);
    EXPECT_NEAR(a.background.blue, 30 / 255.0, 1e-6);
    EXPECT_NEAR(a.background.alpha, 0.6, 1e-6);
    EXPECT_NEAR(a.cursor.blue, 128 / 255.0, 1e-6);
    EXPECT_NEAR(a.cursor.alpha, 1.0, 1e-6);
    // Palette entry 15 was given red 15*10 = 150, so 150/255 shows that channels are divided by
    // 255.
    EXPECT_NEAR(a.palette[15].red, 150 / 255.0, 1e-6);
    EXPECT_NEAR(a.palette[15].alpha, 1.0, 1e-6);
}

// Catches settings that never reach the widgets, and a padding beyond what
// GTK takes as a margin (a critical, fatal in tests, and no padding at all)
// or larger than a pane can show (a window wider than any screen).
TEST(TerminalAppearance, AppliedToTheTerminalAndItsScroller) {
    // Each case sets padding, scrollbar and blink, and states the margin and vertical scroll
    // policy the scroller must then have.
    struct Case {
        std::uint32_t padding;
        bool scrollbar;
        bool blink;
        int want_margin;
        GtkPolicyType want_policy;
    };
    // The third row asks for padding 100000, and the margin must come out as 64 on all four sides.
    const Case cases[] = {
        {16, true, true, 16, GTK_POLICY_AUTOMATIC},
        {0, false, false, 0, GTK_POLICY_NEVER},
        {100000, true, false, 64, GTK_POLICY_AUTOMATIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.padding);
        // Neither widget is in a window; the settings must reach them without being realized.
        auto term = new_terminal();
        auto scroller = gobj::Ref<GtkScrolledWindow>::adopt(GTK_SCROLLED_WINDOW(gtk_scrolled_window_new()));
        gtk_scrolled_window_set_child(scroller.get(), GTK_WIDGET(term.get()));
        Settings s;
        s.padding = c.padding;
        s.show_scrollbar = c.scrollbar;
        s.cursor_blink = c.blink;
        s.font_family = "Monospace";
        s.font_size = 13;
        s.font_weight = "bold";
        s.cursor_shape = CursorShape::IBEAM;
        // The margins and scroll policy go to the scroller; cursor and font go to the terminal.
        // One call has to set both.
        terminal::apply_appearance(scroller.get(), term.get(), s, test_theme());

        GtkWidget* frame = GTK_WIDGET(scroller.get());
        EXPECT_EQ(gtk_widget_get_margin_top(frame), c.want_margin);
        EXPECT_EQ(gtk_widget_get_margin_bottom(frame), c.want_margin);
        EXPECT_EQ(gtk_widget_get_margin_start(frame), c.want_margin);
        EXPECT_EQ(gtk_widget_get_margin_end(frame), c.want_margin);
        GtkPolicyType h, v;
        gtk_scrolled_window_get_policy(scroller.get(), &h, &v);
        // The horizontal policy is NEVER in every case; only the vertical one follows
        // show_scrollbar.
        EXPECT_EQ(h, GTK_POLICY_NEVER);
        EXPECT_EQ(v, c.want_policy);
        EXPECT_EQ(vte_terminal_get_cursor_blink_mode(term.get()), c.blink ? VTE_CURSOR_BLINK_ON : VTE_CURSOR_BLINK_OFF);
        EXPECT_EQ(vte_terminal_get_cursor_shape(term.get()), VTE_CURSOR_SHAPE_IBEAM);
        const PangoFontDescription* font = vte_terminal_get_font(term.get());
        ASSERT_NE(font, nullptr);
        EXPECT_STREQ(pango_font_description_get_family(font), "Monospace");
        // Pango stores point sizes scaled by PANGO_SCALE, so 13 pt reads back as 13 * PANGO_SCALE.
        EXPECT_EQ(pango_font_description_get_size(font), 13 * PANGO_SCALE);
        EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_BOLD);
    }
}

// Catches a zoom that does not round to hundredths, misses its bounds, or
// drifts away from them once reached.
TEST(TerminalZoom, StepsRoundAndStopAtTheBounds) {
    auto term = new_terminal();
    const Settings s;
    // Every press must be consumed; the lambda returns the font scale after the key.
    auto press = [&](guint key, GdkModifierType mods = GDK_CONTROL_MASK) {
        EXPECT_TRUE(terminal::handle_terminal_key(term.get(), s, key, mods));
        return vte_terminal_get_font_scale(term.get());
    };

    std::vector<double> in;
    // Fourteen presses are enough to reach the cap and to press past it.
    for (int i = 0; i < 14; ++i) in.push_back(press(GDK_KEY_plus));
    // Each expected value is the previous one times 1.1, rounded to hundredths: 1.21 * 1.1 = 1.331
    // gives 1.33, and 1.33 * 1.1 = 1.463 gives 1.46.
    const std::vector<double> first_in = {1.1, 1.21, 1.33, 1.46};
    for (std::size_t i = 0; i < first_in.size(); ++i) EXPECT_NEAR(in[i], first_in[i], 1e-9) << i;
    auto cap = std::find_if(in.begin(), in.end(), [](double v) { return std::abs(v - 3.0) < 1e-9; });
    ASSERT_NE(cap, in.end());
    // The cap must not be the first value, so there is a step before it to check.
    ASSERT_NE(cap, in.begin());
    // The step before the cap is 2.87, and 2.87 * 1.1 = 3.157 exceeds 3.0, so it must land exactly
    // on 3.0. Every later press must stay there.
    EXPECT_NEAR(*(cap - 1), 2.87, 1e-9);
    for (auto it = cap; it != in.end(); ++it) EXPECT_NEAR(*it, 3.0, 1e-9);

    // Ctrl+0 must reset to 1.0, so zooming out starts from the same point as zooming in.
    EXPECT_NEAR(press(GDK_KEY_0), 1.0, 1e-9);
    std::vector<double> out;
    for (int i = 0; i < 14; ++i) out.push_back(press(GDK_KEY_minus));
    // Zooming out divides by 1.1 and rounds: 1 / 1.1 = 0.909 gives 0.91, 0.91 / 1.1 = 0.827 gives
    // 0.83, and 0.83 / 1.1 = 0.755 gives 0.75.
    const std::vector<double> first_out = {0.91, 0.83, 0.75};
    for (std::size_t i = 0; i < first_out.size(); ++i) EXPECT_NEAR(out[i], first_out[i], 1e-9) << i;
    auto floor = std::find_if(out.begin(), out.end(), [](double v) { return std::abs(v - 0.4) < 1e-9; });
    ASSERT_NE(floor, out.end());
    ASSERT_NE(floor, out.begin());
    // 0.42 / 1.1 = 0.38 is below the floor, so the step after 0.42 must stop at 0.4.
    EXPECT_NEAR(*(floor - 1), 0.42, 1e-9);
    for (auto it = floor; it != out.end(); ++it) EXPECT_NEAR(*it, 0.4, 1e-9);

    // The keypad 0 must reset as well as the main-row 0.
    EXPECT_NEAR(press(GDK_KEY_KP_0), 1.0, 1e-9);
}

// Catches a zoom key that is missed (keypad, shifted forms) or one that
// swallows Ctrl+Alt combinations meant for the remote side.
TEST(TerminalZoom, WhichKeysZoom) {
    struct Case {
        guint key;
        GdkModifierType mods;
        bool consumed;
        double scale_after;  // from 1.0
    };
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const auto ctrl_alt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK);
    // Ctrl+= and the keypad keys zoom like plus and minus, and so do the shifted forms plus and
    // underscore. Any key that also holds Alt, and plus with no modifier at all, must pass through
    // with the scale left at 1.0.
    const Case cases[] = {
        {GDK_KEY_equal, ctrl, true, 1.1},
        {GDK_KEY_KP_Add, ctrl, true, 1.1},
        {GDK_KEY_plus, ctrl_shift, true, 1.1},
        {GDK_KEY_underscore, ctrl_shift, true, 0.91},
        {GDK_KEY_KP_Subtract, ctrl, true, 0.91},
        {GDK_KEY_plus, ctrl_alt, false, 1.0},
        {GDK_KEY_minus, ctrl_alt, false, 1.0},
        {GDK_KEY_plus, GdkModifierType(0), false, 1.0},
        {GDK_KEY_0, ctrl_alt, false, 1.0},
    };
    const Settings s;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << gdk_keyval_name(c.key) << " mods " << c.mods);
        // A fresh terminal per case, so the expected scale is always measured from 1.0.
        auto term = new_terminal();
        EXPECT_EQ(terminal::handle_terminal_key(term.get(), s, c.key, c.mods), c.consumed);
        EXPECT_NEAR(vte_terminal_get_font_scale(term.get()), c.scale_after, 1e-9);
    }
}

// Catches copy and paste keys that take keys the remote shell needs
// (Ctrl+C without a selection is the interrupt), or miss the chosen ones.
TEST(TerminalClipboardKeys, WhichKeysAreConsumed) {
    struct Case {
        const char* copy;
        const char* paste;
        guint key;
        GdkModifierType mods;
        bool selection;
        bool consumed;
    };
    const auto none = GdkModifierType(0);
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const auto ctrl_alt = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK);
    const auto ctrl_alt_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK);
    // With copy set to Ctrl+Shift+C, plain Ctrl+c is not taken even with a selection. With copy
    // set to Ctrl+C, Ctrl+c is taken only while something is selected, so the interrupt still
    // reaches the shell; Ctrl+Shift+C is still taken then, selection or not. Any extra Alt, and
    // keys named in neither shortcut, pass through.
    const Case cases[] = {
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_C, ctrl_shift, false, true},
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_c, ctrl, true, false},
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_C, ctrl_alt_shift, true, false},
        {"Ctrl+C", "Ctrl+Shift+V", GDK_KEY_c, ctrl, false, false},
        {"Ctrl+C", "Ctrl+Shift+V", GDK_KEY_c, ctrl, true, true},
        {"Ctrl+C", "Ctrl+Shift+V", GDK_KEY_c, ctrl_alt, true, false},
        {"Ctrl+C", "Ctrl+Shift+V", GDK_KEY_C, ctrl_shift, false, true},
        {"Ctrl+Alt+C", "Ctrl+Shift+V", GDK_KEY_c, ctrl_alt, false, true},
        {"Ctrl+Alt+C", "Ctrl+Shift+V", GDK_KEY_C, ctrl_alt_shift, false, true},
        {"Ctrl+Alt+C", "Ctrl+Shift+V", GDK_KEY_c, ctrl, true, false},
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_V, ctrl_shift, false, true},
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_v, ctrl, false, false},
        {"Ctrl+Shift+C", "Ctrl+V", GDK_KEY_v, ctrl, false, true},
        {"Ctrl+Shift+C", "Ctrl+V", GDK_KEY_v, ctrl_alt, false, false},
        {"Ctrl+Shift+C", "Ctrl+Alt+V", GDK_KEY_v, ctrl_alt, false, true},
        {"Ctrl+Shift+C", "Ctrl+Alt+V", GDK_KEY_v, ctrl, false, false},
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_c, none, true, false},
        {"Ctrl+Shift+C", "Ctrl+Shift+V", GDK_KEY_a, ctrl, true, false},
    };
    auto term = new_terminal();
    // The terminal needs a window so the fed text is processed and there is something to select.
    ShowWindow window(GTK_WIDGET(term.get()));
    const std::string line = "markiert";
    vte_terminal_feed(term.get(), line.data(), static_cast<gssize>(line.size()));
    ASSERT_TRUE(vte_test::wait_for_text(term.get(), line));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.copy << " / " << c.paste << " key " << gdk_keyval_name(c.key)
                                          << " mods " << c.mods << " selection " << c.selection);
        if (c.selection)
            vte_terminal_select_all(term.get());
        else
            vte_terminal_unselect_all(term.get());
        // Checks the selection is as the case says before the key, since select_all on an empty
        // terminal would select nothing.
        ASSERT_EQ(static_cast<bool>(vte_terminal_get_has_selection(term.get())), c.selection);
        // The settings are rebuilt per case, so only the two shortcuts differ between cases.
        Settings s;
        s.copy_shortcut = c.copy;
        s.paste_shortcut = c.paste;
        EXPECT_EQ(terminal::handle_terminal_key(term.get(), s, c.key, c.mods), c.consumed);
    }
}

// Catches a copy key that is consumed but copies nothing, and a paste key
// whose text never reaches the child's input.
TEST(TerminalClipboardKeys, CopyAndPasteMoveTheText) {
    auto term = new_terminal();
    ShowWindow window(GTK_WIDGET(term.get()));
    const std::string line = "kopiert-123";
    vte_terminal_feed(term.get(), line.data(), static_cast<gssize>(line.size()));
    ASSERT_TRUE(vte_test::wait_for_text(term.get(), line));
    vte_terminal_select_all(term.get());
    Settings s;
    s.copy_shortcut = "Ctrl+C";
    s.paste_shortcut = "Ctrl+V";
    // The copy key must be consumed and must also put the selected line on the clipboard.
    ASSERT_TRUE(terminal::handle_terminal_key(term.get(), s, GDK_KEY_c, GDK_CONTROL_MASK));
    EXPECT_NE(clipboard_text(GTK_WIDGET(term.get())).find(line), std::string::npos);

    // commit carries what the terminal sends to its child; no child runs here, so this is the only
    // place a paste can be seen.
    std::string committed;
    gobj::connect(term.get(), "commit", [&committed](VteTerminal*, gchar* text, guint size) {
        committed.append(text, size);
    });
    // Paste reads the clipboard asynchronously, so the test runs the loop until the text shows up
    // in commit.
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(term.get())), "eingefügt");
    ASSERT_TRUE(terminal::handle_terminal_key(term.get(), s, GDK_KEY_v, GDK_CONTROL_MASK));
    EXPECT_TRUE(run_until([&] { return committed.find("eingefügt") != std::string::npos; })) << committed;
}

// Catches a cached theme set that differs from reading the themes
// directory now: a new, rewritten or removed theme file, and a name no
// theme has (the first built-in theme).
TEST(TerminalTheme, ActiveThemeIsWhatTheDirectoryHoldsNow) {
    auto c = fresh_config();
    const auto dir = c->state->store.borrow()->paths.themes_dir;
    std::filesystem::create_directories(dir);
    // Every write goes to the same file with a new background, so a cached theme would still show
    // the old colour.
    auto write = [&](const std::string& bg) {
        std::string palette;
        // The palette gets sixteen entries, all the same colour.
        for (int i = 0; i < 16; ++i) palette += std::string(i ? ", " : "") + "\"#102030\"";
        spit(dir / "eigenes.json",
             "{\"name\": \"Eigenes\", \"bg\": \"" + bg + "\", \"palette\": [" + palette + "]}");
    };
    auto expect_fresh = [&](const std::string& name) {
        const theme::Theme got = terminal::active_terminal_theme(*c->state, name);
        // Each call is compared with a fresh load of the directory, so the active theme must match
        // what the files say at that moment.
        EXPECT_EQ(got, theme::theme_by_name(theme::load_theme_files(dir).set, name)) << name;
        return got;
    };
    // A name no theme has must resolve to the fallback theme.
    EXPECT_EQ(expect_fresh("Gibt es nicht").name, theme::fallback_theme().name);
    write("#010203");
    // "#010203" carries no alpha, so it reads as 1, 2, 3 with alpha 255.
    EXPECT_EQ(expect_fresh("Eigenes").bg, (theme::Rgba{1, 2, 3, 255}));
    write("#040506");
    EXPECT_EQ(expect_fresh("Eigenes").bg, (theme::Rgba{4, 5, 6, 255}));
    std::filesystem::remove(dir / "eigenes.json");
    // Once the file is removed, the same name must fall back again instead of returning the last
    // loaded theme.
    EXPECT_EQ(expect_fresh("Eigenes").name, theme::fallback_theme().name);
}

// Catches copy-on-select that is not wired to the pane's terminal, or that
// copies while the setting is off.
TEST(TerminalClipboardKeys, CopyOnSelectFollowsTheSetting) {
    // Both values of the setting run, each with a fresh configuration, so one run's clipboard
    // cannot leak into the other's check.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        auto c = fresh_config();
        c->state->store.borrow_mut()->settings.copy_on_select = on;
        auto pane = terminal::create_session(c->state, "gibtsnicht");
        ShowWindow window(GTK_WIDGET(pane->container.get()));
        GtkWidget* widget = GTK_WIDGET(pane->terminal.get());
        // A known clipboard value beforehand, so the case with the setting off can show that
        // nothing replaced it.
        gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), "vorher");
        const std::string line = on ? "auswahl-an" : "auswahl-aus";
        vte_terminal_feed(pane->terminal.get(), line.data(), static_cast<gssize>(line.size()));
        ASSERT_TRUE(vte_test::wait_for_text(pane->terminal.get(), line));
        // Selecting is the only trigger here; no copy key is pressed, so any change to the
        // clipboard comes from copy-on-select.
        vte_terminal_select_all(pane->terminal.get());
        ASSERT_TRUE(vte_terminal_get_has_selection(pane->terminal.get()));
        const std::string text = clipboard_text(widget);
        EXPECT_EQ(text.find(line) != std::string::npos, on) << text;
        if (!on) {
            EXPECT_EQ(text, "vorher");
        }
    }
}

// Catches a terminal whose configured family is not installed falling back
// to a proportional sans (letters spread over the cells with gaps) instead
// of the system's monospace family, and a fallback that replaces a family
// that is installed.
TEST(TerminalAppearance, MissingFamilyFallsBackToMonospace) {
    struct Case {
        const char* family;
        const char* same_width_as;
    };
    // An unknown name, a family the test expects to be absent, and an empty name must all get the
    // width of Monospace. An installed monospace family must keep its own width.
    const Case cases[] = {
        {"Keine Solche Schrift 7", "Monospace"},
        {"IosevkaTerm Nerd Font", "Monospace"},
        {"", "Monospace"},
        {"DejaVu Sans Mono", "DejaVu Sans Mono"},
    };
    auto term = new_terminal();
    auto scroller = gobj::Ref<GtkScrolledWindow>::adopt(GTK_SCROLLED_WINDOW(gtk_scrolled_window_new()));
    gtk_scrolled_window_set_child(scroller.get(), GTK_WIDGET(term.get()));
    ShowWindow window(GTK_WIDGET(scroller.get()));
    // The character width is only meaningful once the terminal is mapped and has a font to
    // measure.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(term.get())); }));
    const theme::Theme theme = test_theme();

    // The character width a terminal has with the family; a large size makes
    // the proportional fallback's wider average show in whole pixels.
    auto char_width = [&](const char* family) {
        Settings s;
        s.font_family = family;
        // At size 40 the gap between a proportional and a monospace average width comes to whole
        // pixels.
        s.font_size = 40;
        terminal::apply_appearance(scroller.get(), term.get(), s, theme);
        return vte_terminal_get_char_width(term.get());
    };
    // Without this difference the comparisons below would show nothing.
    ASSERT_NE(char_width("Sans"), char_width("Monospace")) << "the proportional fallback is as wide as Monospace";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // The same terminal is reused, and each call re-applies the appearance, so the reference
        // width is measured right before the family under test.
        const glong want = char_width(c.same_width_as);
        EXPECT_EQ(char_width(c.family), want);
    }
}
