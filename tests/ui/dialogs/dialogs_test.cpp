#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/prefs/registry.hpp"

#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell_test::run_until;

namespace {

// A host window of the kind the shell uses, shown on screen.
using Host = shell_test::HostWindow;

struct ClosedLog {
    int count = 0;
    Clock::time_point when{};
    void watch(gpointer dialog) {
        gobj::connect(dialog, "closed", [this](GtkWindow*) {
            ++count;
            when = Clock::now();
        });
    }
};

dialogs::DialogFrame make_frame(GtkLabel** error = nullptr) {
    GtkLabel* label = dialogs::error_label("test-error");
    if (error) *error = label;
    return dialogs::dialog_frame("Neuer Ordner", "Anlegen", gtk_label_new("Inhalt"), 380, label);
}

bool mapped(gpointer w) { return gtk_widget_get_mapped(GTK_WIDGET(w)); }

}  // namespace

// Catches a frame whose parts, names, texts or error strip binding differ.
TEST(DialogFrame, Structure) {
    GtkLabel* error = nullptr;
    auto frame = make_frame(&error);
    GtkWidget* root = GTK_WIDGET(frame.dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(frame.dialog)), "Neuer Ordner");
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(frame.ok)), "dlg-ok");
    EXPECT_STREQ(gtk_button_get_label(frame.ok), "Anlegen");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(frame.ok), "suggested-action"));
    GtkWidget* cancel = shell_test::find_by_name(root, "dlg-cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(cancel)), "Abbrechen");
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(frame.dialog)), GTK_WIDGET(frame.ok));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(frame.dialog)));
    EXPECT_EQ(shell_test::find_by_name(root, "test-error"), GTK_WIDGET(error));
    GtkWidget* strip = gtk_widget_get_parent(GTK_WIDGET(error));
    EXPECT_FALSE(gtk_widget_get_visible(strip));
    dialogs::show_error_label(error, "Name fehlt");
    EXPECT_TRUE(gtk_widget_get_visible(strip));
    EXPECT_STREQ(gtk_label_get_text(error), "Name fehlt");
    compat::dialog_force_close(GTK_WINDOW(frame.dialog));
}

// Catches a registry that loses dialogs, reports closed ones, or puts a
// dialog opened from a dialog on the wrong window; and dialogs kept alive.
TEST(DialogRegistry, OpenAndVisibleDialogs) {
    Host host;
    auto first = make_frame();
    auto second = make_frame();
    EXPECT_EQ(compat::visible_dialog(host.window), nullptr);
    compat::dialog_present(GTK_WINDOW(first.dialog), GTK_WIDGET(host.window));
    ASSERT_TRUE(run_until([&] { return mapped(first.dialog); }));
    // Opened from a widget inside the first dialog: it belongs to the window.
    compat::dialog_present(GTK_WINDOW(second.dialog), GTK_WIDGET(first.ok));
    EXPECT_EQ(compat::dialog_host(GTK_WINDOW(second.dialog)), host.window);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(second.dialog)), GTK_WINDOW(first.dialog));
    EXPECT_EQ(compat::dialogs_of(host.window),
              (std::vector<GtkWindow*>{GTK_WINDOW(first.dialog), GTK_WINDOW(second.dialog)}));
    EXPECT_EQ(dialogs::visible_dialog(host.window), GTK_WINDOW(second.dialog));
    EXPECT_TRUE(dialogs::dialog_is_presented(GTK_WINDOW(second.dialog)));

    shell_test::FinalizeWatch watch(second.dialog);
    ClosedLog log;
    log.watch(second.dialog);
    compat::dialog_force_close(GTK_WINDOW(second.dialog));
    EXPECT_EQ(log.count, 1);
    EXPECT_EQ(dialogs::visible_dialog(host.window), GTK_WINDOW(first.dialog));
    EXPECT_TRUE(run_until([&] { return watch.finalized(); })) << "closed dialog not finalized";

    // Escape closes like the user would.
    ClosedLog first_log;
    first_log.watch(first.dialog);
    gtk_widget_activate_action(GTK_WIDGET(first.dialog), "window.close", nullptr);
    EXPECT_EQ(first_log.count, 1);
    EXPECT_EQ(dialogs::visible_dialog(host.window), nullptr);
}

// Catches "closed" missing or repeated when the host window goes away.
TEST(DialogRegistry, HostDestructionClosesItsDialogs) {
    auto host = std::make_unique<Host>();
    auto frame = make_frame();
    ClosedLog log;
    log.watch(frame.dialog);
    shell_test::FinalizeWatch watch(frame.dialog);
    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(host->window));
    host.reset();
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_EQ(log.count, 1);
}

// Catches the closing rule forcing a dialog closed before 150 ms after its
// "map", running twice for a double request, or not retrying.
TEST(ClosingRule, WaitsForTheMapDelayAndRunsOnce) {
    Host host;
    auto frame = make_frame();
    ClosedLog log;
    log.watch(frame.dialog);
    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(host.window));
    ASSERT_TRUE(run_until([&] { return dialogs::map_time(GTK_WINDOW(frame.dialog)).has_value(); }));
    auto mapped_at = *dialogs::map_time(GTK_WINDOW(frame.dialog));
    GtkWidget* cancel = shell_test::find_by_name(GTK_WIDGET(frame.dialog), "dlg-cancel");
    g_signal_emit_by_name(cancel, "clicked");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(frame.dialog)));
    dialogs::close_dialog(GTK_WINDOW(frame.dialog));  // a second request while the first is pending
    EXPECT_FALSE(dialogs::begin_closing(GTK_WINDOW(frame.dialog)));
    ASSERT_TRUE(run_until([&] { return log.count > 0; }));
    if (Clock::now() - mapped_at < 140ms) ADD_FAILURE() << "closed earlier than the map delay allows";
    EXPECT_GE(log.when - mapped_at, 145ms);
    shell_test::run_for(1300ms);  // the second attempt finds the dialog closed
    EXPECT_EQ(log.count, 1);
}

// Catches a dialog that was never mapped waiting instead of closing at once
// (the frame records its "map"; a bare dialog does not).
TEST(ClosingRule, UnmappedDialogClosesAtOnce) {
    Host host;
    TravenaDialog* dialog = compat::dialog_new();
    compat::dialog_set_child(dialog, gtk_label_new("ohne Rahmen"));
    ClosedLog log;
    log.watch(dialog);
    compat::dialog_present(GTK_WINDOW(dialog), GTK_WIDGET(host.window));
    dialogs::close_dialog(GTK_WINDOW(dialog));
    EXPECT_EQ(log.count, 1);
}

// Catches an alert whose "response" comes after "closed" (as AdwMessageDialog
// does for buttons), responses lost, or "closed" emitted twice.
TEST(AlertDialog, ResponseBeforeClosedForEveryWayOfAnswering) {
    struct Case {
        const char* how;
        const char* expected;
    } const cases[] = {{"enter", "yes"}, {"escape", "no"}, {"button", "no"}};
    for (const auto& c : cases) {
        Host host;
        TravenaAlertDialog* alert = compat::alert_new("Relais bereits geöffnet", "„<b>x</b>“ ist offen");
        compat::alert_add_response(alert, "no", "Zum Tab wechseln");
        compat::alert_add_response(alert, "yes", "Weiteres Terminal");
        compat::alert_set_response_appearance(alert, "yes", compat::ResponseAppearance::Suggested);
        compat::alert_set_default_response(alert, "yes");
        compat::alert_set_close_response(alert, "no");
        std::vector<std::string> order;
        gobj::connect(alert, "response", [&](AdwMessageDialog*, const char* id) { order.push_back(id); });
        dialogs::connect_alert_closing(alert);
        gobj::connect(alert, "closed", [&](GtkWindow*) { order.push_back("closed"); });
        shell_test::FinalizeWatch watch(alert);
        compat::dialog_present(GTK_WINDOW(alert), GTK_WIDGET(host.window));
        ASSERT_TRUE(run_until([&] { return mapped(alert); })) << c.how;
        shell_test::run_for(200ms);
        EXPECT_EQ(compat::visible_dialog(host.window), GTK_WINDOW(alert)) << c.how;
        EXPECT_NE(shell_test::find_label(GTK_WIDGET(alert), "„<b>x</b>“ ist offen"), nullptr) << c.how;
        if (std::string(c.how) == "enter") {
            gtk_widget_activate_default(GTK_WIDGET(alert));
        } else if (std::string(c.how) == "escape") {
            gtk_widget_activate_action(GTK_WIDGET(alert), "window.close", nullptr);
        } else {
            GtkWidget* button = shell_test::find_widget(GTK_WIDGET(alert), [](GtkWidget* w) {
                return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Zum Tab wechseln") == 0;
            });
            ASSERT_NE(button, nullptr);
            g_signal_emit_by_name(button, "clicked");
        }
        EXPECT_TRUE(run_until([&] { return watch.finalized(); })) << c.how;
        EXPECT_EQ(order, (std::vector<std::string>{c.expected, "closed"})) << c.how;
        EXPECT_EQ(compat::visible_dialog(host.window), nullptr) << c.how;
    }
}

// Catches an alert answered with Escape whose host window is destroyed before
// the close finishes: the finishing step must not reach the gone host (a
// GObject warning, fatal in tests, or a use after free).
TEST(AlertDialog, HostDestroyedRightAfterEscape) {
    auto* host = GTK_WINDOW(adw_application_window_new(shell_test::application()));
    gtk_window_present(host);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(host)); }));
    TravenaAlertDialog* alert = compat::alert_new("Frage", "Text");
    compat::alert_add_response(alert, "no", "Nein");
    compat::alert_set_close_response(alert, "no");
    int closed = 0;
    gobj::connect(alert, "closed", [&](GtkWindow*) { ++closed; });
    shell_test::FinalizeWatch alert_gone(alert);
    shell_test::FinalizeWatch host_gone(host);
    compat::dialog_present(GTK_WINDOW(alert), GTK_WIDGET(host));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(alert)); }));
    gtk_widget_activate_action(GTK_WIDGET(alert), "window.close", nullptr);
    gtk_window_destroy(host);
    EXPECT_TRUE(run_until([&] { return alert_gone.finalized() && host_gone.finalized(); }));
    EXPECT_EQ(closed, 1);
}

// Catches toasts that ignore the open preferences window, or still go to it
// after its close request.
TEST(ToastRouting, PreferencesWindowFirstWhileOpen) {
    Host host;
    auto c = shell_test::fresh_config();
    std::vector<std::string> sunk;
    app::subscribe_messages(*c->state, [&](const std::string& t) {
        sunk.push_back(t);
        return true;
    });
    auto* prefs = ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
    gtk_window_set_transient_for(GTK_WINDOW(prefs), host.window);
    prefs::register_prefs_window(prefs);
    gtk_window_present(GTK_WINDOW(prefs));
    ASSERT_TRUE(run_until([&] { return mapped(prefs); }));
    EXPECT_EQ(prefs::prefs_window_for(host.window), prefs);

    dialogs::show_toast(GTK_WIDGET(host.window), *c->state, "auf <Einstellungen>");
    EXPECT_TRUE(run_until([&] { return shell_test::find_label(GTK_WIDGET(prefs), "auf <Einstellungen>"); }));
    EXPECT_TRUE(sunk.empty());

    // A dialog shown on the preferences window is the main window's visible one.
    auto frame = make_frame();
    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(prefs));
    EXPECT_EQ(dialogs::visible_dialog(host.window), GTK_WINDOW(frame.dialog));
    compat::dialog_force_close(GTK_WINDOW(frame.dialog));

    gtk_window_close(GTK_WINDOW(prefs));
    EXPECT_EQ(prefs::prefs_window_for(host.window), nullptr);
    dialogs::show_toast(GTK_WIDGET(host.window), *c->state, "auf dem Hauptfenster");
    EXPECT_EQ(sunk, (std::vector<std::string>{"auf dem Hauptfenster"}));
}

// Catches a usable preferences size not stored (or stored without the
// decoration, so the window shrinks), a missing save, or a window left
// registered after it was closed. (AdwPreferencesWindow cannot be made
// smaller than the limits here, so only the storing side is checked.)
TEST(ClosePreferences, StoresTheSizeSavesAndDestroys) {
    auto c = shell_test::fresh_config();
    auto* prefs = ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
    gtk_window_set_default_size(GTK_WINDOW(prefs), 700, 500);
    prefs::register_prefs_window(prefs);
    shell_test::FinalizeWatch watch(prefs);
    gtk_window_present(GTK_WINDOW(prefs));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_width(GTK_WIDGET(prefs)) > 0; }));
    // The size the window reopens at: the allocation would be smaller by
    // the decoration's margin, and the window would shrink on every lock.
    const int width = 700;
    const int height = 500;
    auto file = c->config_dir() / "settings.json";
    std::filesystem::remove(file);
    prefs::close_preferences(*c->state);
    EXPECT_EQ(c->state->store.borrow()->settings.prefs_width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(c->state->store.borrow()->settings.prefs_height, static_cast<std::uint32_t>(height));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    prefs::close_preferences(*c->state);  // nothing registered: nothing happens
}

// Catches focus_later grabbing at once or touching a destroyed widget.
TEST(FocusLater, NextIdleAndOnlyWhileAlive) {
    Host host;
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* other = gtk_entry_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), entry);
    gtk_box_append(GTK_BOX(box), other);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(host.window), box);
    shell_test::run_for(50ms);
    // An entry's focus sits in its inner text widget.
    auto focused = [&](GtkWidget* w) {
        GtkWidget* f = gtk_window_get_focus(host.window);
        return f && (f == w || gtk_widget_is_ancestor(f, w));
    };
    gtk_widget_grab_focus(other);
    ASSERT_TRUE(focused(other));
    dialogs::focus_later(entry);
    EXPECT_FALSE(focused(entry));
    EXPECT_TRUE(run_until([&] { return focused(entry); }));
    dialogs::focus_later(other);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(host.window), nullptr);  // destroys both
    shell_test::run_for(50ms);
}
