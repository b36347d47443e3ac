// Windows over windows, read back from the screen: mapped and on top is not
// enough, their pixels have to be there without any further input. The
// preferences window is opened by its real key over the main window, the
// shortcut recorder by a real click over the preferences window.

#include "local_shell.hpp"
#include "real_input.hpp"
#include "screen.hpp"
#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/window/main_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using namespace shell_test;

namespace {

// The accent blue of a suggested-action button, with room for its shades.
bool accent_blue(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return b > 150 && b > r + 80 && b > g + 30; }

// Lets the main loop sit idle as the application's does (no key, no pointer
// motion), then waits for `widget`'s pixels on the screen to be accent blue.
// Returns the share last seen and where it was looked for.
double accent_share_once_drawn(GtkWidget* widget, std::optional<graphene_rect_t>& where) {
    run_for(std::chrono::seconds(2));
    double share = 0;
    run_until(
        [&] {
            // Read anew each time: the first allocation after mapping is
            // not yet the final one.
            where = screen::screen_bounds(widget);
            if (!where) return false;
            share = screen::Shot(gtk_widget_get_display(widget)).share(*where, accent_blue);
            return share > 0.5;
        },
        std::chrono::seconds(15));
    return share;
}

}  // namespace

TEST(NestedDialogScreen, PreferencesAndTheRecorderOverThemDrawWithoutInput) {
    auto config = fresh_config();
    auto main_window = shown_main_window(config->state);
    GtkWindow* host = GTK_WINDOW(main_window->window);
    ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(host)));
    ASSERT_TRUE(run_frames(GTK_WIDGET(host), 3));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(host));
    const screen::Shot main_only(display);

    ASSERT_TRUE(real_input::xdotool("key ctrl+comma"));
    AdwPreferencesWindow* prefs_window = nullptr;
    ASSERT_TRUE(run_until([&] { return (prefs_window = prefs::prefs_window_for(host)) != nullptr; }));
    GtkWidget* new_folder = find_widget(GTK_WIDGET(prefs_window), [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Neuer Ordner") == 0;
    });
    ASSERT_NE(new_folder, nullptr);
    std::optional<graphene_rect_t> new_folder_rect;
    EXPECT_GT(accent_share_once_drawn(new_folder, new_folder_rect), 0.5);
    ASSERT_TRUE(new_folder_rect);
    EXPECT_LT(main_only.share(*new_folder_rect, accent_blue), 0.1);

    adw_preferences_window_set_visible_page_name(prefs_window, "shortcuts");
    GtkWidget* shortcut = find_by_name(GTK_WIDGET(prefs_window), "shortcut-shortcut_new_tab");
    ASSERT_NE(shortcut, nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(shortcut); }));
    ASSERT_TRUE(run_frames(GTK_WIDGET(prefs_window), 3));
    const screen::Shot prefs_only(display);
    auto shortcut_rect = screen::screen_bounds(shortcut);
    ASSERT_TRUE(shortcut_rect);
    ASSERT_TRUE(real_input::click_at(*shortcut_rect));
    GtkWindow* recorder = nullptr;
    ASSERT_TRUE(run_until([&] {
        recorder = compat::visible_dialog(GTK_WINDOW(prefs_window));
        return recorder && gtk_widget_get_mapped(GTK_WIDGET(recorder));
    }));
    GtkWidget* ok = find_by_name(GTK_WIDGET(recorder), "dlg-ok");
    ASSERT_NE(ok, nullptr);
    std::optional<graphene_rect_t> ok_rect;
    EXPECT_GT(accent_share_once_drawn(ok, ok_rect), 0.5);
    ASSERT_TRUE(ok_rect);
    EXPECT_LT(prefs_only.share(*ok_rect, accent_blue), 0.1);

    compat::dialog_force_close(recorder);
    gtk_window_destroy(GTK_WINDOW(prefs_window));
    gtk_window_close(host);
    EXPECT_TRUE(run_until([&] { return main_window->phase == window::WindowPhase::Destroyed; }));
}
