// Theme import from a picked file and deletion of file themes, on real files
// and the real Gogh collection's theme files.

#include "shell_support.hpp"
#include "theme_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/prefs/theme_import.hpp"

#include "base/text.hpp"
#include "core/theme.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace shell_test;
using theme_test::Recorder;
using theme_test::theme_files;
using theme_test::theme_name;

namespace {

using Events = std::vector<app::StateEvent>;
constexpr auto THEMES = app::StateEvent::ThemesChanged;
constexpr auto SETTINGS = app::StateEvent::SettingsChanged;

compat::FileDialogResult picked(const std::filesystem::path& path) {
    return gobj::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
}

std::string theme_json(const std::string& name, const std::string& bg) {
    nlohmann::json j;
    if (!name.empty()) j["name"] = name;
    j["background"] = bg;
    j["foreground"] = "#eeeeee";
    j["cursor"] = "#ff0000";
    for (int i = 1; i <= 16; ++i) j["color_" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = "#112233";
    return j.dump();
}

// A button inside a shown window, as the design page's buttons are.
struct ButtonInWindow {
    HostWindow host;
    GtkWidget* button = gtk_button_new_with_label("Datei …");
    ButtonInWindow() { adw_application_window_set_content(ADW_APPLICATION_WINDOW(host.window), button); }
};

}  // namespace

// Catches an import that reads the collection's files wrongly, keeps a
// built-in's name, or does not make the imported theme the active one with
// its events and toast; over every real Gogh file in all three forms.
TEST(ThemeFileImport, RealGoghFilesBecomeTheActiveTheme) {
    auto config = fresh_config();
    auto& state = *config->state;
    Recorder rec(state);
    ButtonInWindow ui;
    const std::filesystem::path fixtures = std::filesystem::path(TRAVENA_TEST_FIXTURES) / "gogh";
    const auto expected = nlohmann::json::parse(std::ifstream(fixtures / "expected.json"));
    ASSERT_FALSE(expected.empty());
    for (const auto& [relative, want] : expected.items()) {
        SCOPED_TRACE(relative);
        rec.clear();
        const std::string before = theme_name(state);
        const std::string name = want["name"];
        prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state, picked(fixtures / relative));
        ASSERT_EQ(rec.messages->size(), 1u);
        if (theme::is_builtin_name(name)) {
            EXPECT_EQ(rec.messages->front(),
                      "Der Name „" + bidi_isolate(name) + "“ ist einem eingebauten Theme vorbehalten.");
            EXPECT_EQ(theme_name(state), before);
            EXPECT_TRUE(rec.events->empty());
            continue;
        }
        EXPECT_EQ(rec.messages->front(), "Theme „" + bidi_isolate(name) + "“ importiert");
        EXPECT_EQ(theme_name(state), name);
        EXPECT_EQ(*rec.events, (Events{THEMES, SETTINGS}));
        const auto loaded = theme::load_theme_files(theme_test::themes_dir(state));
        const theme::Theme& t = theme::theme_by_name(loaded.set, name);
        ASSERT_EQ(t.name, name);
        ASSERT_TRUE(t.path);
        EXPECT_EQ(theme::color_to_hex(t.bg), want["bg"]);
        EXPECT_EQ(theme::color_to_hex(t.fg), want["fg"]);
        EXPECT_EQ(theme::color_to_hex(t.cursor), want["cursor"]);
        for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(theme::color_to_hex(t.palette[i]), want["palette"][i]);
    }
}

// Catches a picked file that is read without the checks (a pipe blocks the
// interface, a huge file fills the memory) or whose failure is not shown as
// the unreadable-theme toast with its reason, and any change after a
// failure.
TEST(ThemeFileImport, UnreadableFilesShowWhyAndChangeNothing) {
    auto config = fresh_config();
    auto& state = *config->state;
    Recorder rec(state);
    ButtonInWindow ui;
    TempDir dir;
    spit(dir / "latin1.json", "{\"name\": \"Gr\xfcn\"}");
    spit(dir / "big.yml", std::string(theme::MAX_THEME_TEXT_BYTES + 1, '#'));
    ASSERT_EQ(::mkfifo((dir / "pipe.yml").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.yml");
    spit(dir / "empty.yml", "");
    struct Case {
        const char* file;
        std::string toast;
    };
    const std::vector<Case> cases{
        {"latin1.json", "Theme konnte nicht gelesen werden: stream did not contain valid UTF-8"},
        {"big.yml", "Theme konnte nicht gelesen werden: Datei ist größer als 1 MiB"},
        {"pipe.yml", "Theme konnte nicht gelesen werden: keine reguläre Datei"},
        {"folder.yml", "Theme konnte nicht gelesen werden: keine reguläre Datei"},
        {"missing.yml", "Theme konnte nicht gelesen werden: No such file or directory (os error 2)"},
        {"empty.yml", "Theme konnte nicht gelesen werden: leere Datei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        rec.clear();
        prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state, picked(dir / c.file));
        EXPECT_EQ(*rec.messages, std::vector<std::string>{c.toast});
        EXPECT_TRUE(rec.events->empty());
        EXPECT_EQ(theme_name(state), std::string(theme::FALLBACK_THEME_NAME));
        EXPECT_TRUE(theme_files(state).empty());
    }
    // A dismissed dialog and a file without a local path do nothing at all.
    rec.clear();
    prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state,
                                        std::unexpected(compat::FileDialogError{}));
    prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state,
                                        gobj::Ref<GFile>::adopt(g_file_new_for_uri("https://127.0.0.1/x.yml")));
    EXPECT_TRUE(rec.messages->empty());
    EXPECT_TRUE(rec.events->empty());
}

// Catches a wrong fallback name: the last extension only, a leading dot kept,
// bytes that are no UTF-8 replaced, and the default for a path without a
// file name; and that a nameless theme file is imported under it.
TEST(ThemeFileImport, FallbackNameFromTheFileName) {
    struct Case {
        std::filesystem::path path;
        std::string name;
    };
    const std::vector<Case> cases{
        {"/t/nord.json", "nord"}, {"/t/my.theme.yml", "my.theme"},        {"/t/.theme", ".theme"},
        {"/t/plain", "plain"},    {"/t/gr\xfcn.json", "gr\xef\xbf\xbdn"}, {"/", "Imported Theme"},
    };
    for (const auto& c : cases) EXPECT_EQ(prefs::design::fallback_name_for_file(c.path), c.name) << c.path;

    auto config = fresh_config();
    Recorder rec(*config->state);
    ButtonInWindow ui;
    TempDir dir;
    spit(dir / "mytheme.json", theme_json("", "#202020"));
    prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state, picked(dir / "mytheme.json"));
    EXPECT_EQ(*rec.messages, std::vector<std::string>{"Theme „" + bidi_isolate("mytheme") + "“ importiert"});
    EXPECT_EQ(theme_name(*config->state), "mytheme");
}

// Catches a re-import that fails or adds a second file instead of replacing
// the theme's file, and a missing style refresh event on the second import.
TEST(ThemeFileImport, SameThemeTwiceReplacesItsFile) {
    auto config = fresh_config();
    auto& state = *config->state;
    Recorder rec(state);
    ButtonInWindow ui;
    TempDir dir;
    spit(dir / "a.json", theme_json("Mine", "#101010"));
    spit(dir / "b.json", theme_json("Mine", "#303030"));
    prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state, picked(dir / "a.json"));
    prefs::design::on_theme_file_chosen(ui.button, ui.host.window, config->state, picked(dir / "b.json"));
    const std::string imported = "Theme „" + bidi_isolate("Mine") + "“ importiert";
    EXPECT_EQ(*rec.messages, (std::vector<std::string>{imported, imported}));
    EXPECT_EQ(*rec.events, (Events{THEMES, SETTINGS, THEMES, SETTINGS}));
    ASSERT_EQ(theme_files(state).size(), 1u);
    const auto loaded = theme::load_theme_files(theme_test::themes_dir(state));
    EXPECT_EQ(theme::color_to_hex(theme::theme_by_name(loaded.set, "Mine").bg), "#303030");
}

// Catches a deletion that resets a choice the user changed while the
// question was open, that keeps the deleted theme active, or that misses its
// events; and a cancelled question or a vanished file that changes anything.
TEST(ThemeDelete, ResetsTheChoiceOnlyWhenItIsTheDeletedTheme) {
    struct Case {
        const char* what;
        std::string response;
        bool choose_other_meanwhile;
        bool remove_file_meanwhile;
        std::string want_theme;  // after the response
        std::vector<std::string> want_messages;
        Events want_events;
        bool file_left;
    };
    const std::string fallback(theme::FALLBACK_THEME_NAME);
    const std::string deleted = "Theme „" + bidi_isolate("Mine") + "“ gelöscht";
    const std::vector<Case> cases{
        {"in use", "delete", false, false, fallback, {deleted}, {THEMES, SETTINGS}, false},
        {"choice changed", "delete", true, false, "Dracula", {deleted}, {THEMES}, false},
        {"cancelled", "cancel", false, false, "Mine", {}, {}, true},
        {"file gone", "delete", false, true, "Mine", {"Theme „" + bidi_isolate("Mine") + "“ nicht gefunden."}, {},
         false},
    };
    ButtonInWindow ui;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = fresh_config();
        auto& state = *config->state;
        ASSERT_TRUE(prefs::design::add_imported_theme(config->state, theme_json("Mine", "#101010"), "x"));
        ASSERT_EQ(theme_files(state).size(), 1u);
        Recorder rec(state);
        TravenaAlertDialog* alert = prefs::design::confirm_theme_delete(ui.button, ui.host.window, config->state);
        gobj::WeakRef<TravenaAlertDialog> weak(alert);
        EXPECT_EQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert)),
                  "Theme „" + bidi_isolate("Mine") + "“ löschen?");
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(alert)); }));
        if (c.choose_other_meanwhile) app::set_setting(state, &Settings::theme_name, std::string("Dracula"));
        if (c.remove_file_meanwhile) std::filesystem::remove(theme_files(state).front());
        rec.clear();
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert), c.response.c_str());
        EXPECT_EQ(theme_name(state), c.want_theme);
        EXPECT_EQ(*rec.messages, c.want_messages);
        EXPECT_EQ(*rec.events, c.want_events);
        EXPECT_EQ(!theme_files(state).empty(), c.file_left);
        // Whatever the answer, the question goes away.
        EXPECT_TRUE(run_until([&] { return !weak.alive(); }));
    }
}

// Catches a deletion of a built-in theme, which has no file to remove.
TEST(ThemeDelete, BuiltInThemeIsRefused) {
    auto config = fresh_config();
    Recorder rec(*config->state);
    ButtonInWindow ui;
    prefs::design::on_theme_delete_response("Dracula", config->state, ui.button, "delete");
    EXPECT_EQ(*rec.messages, std::vector<std::string>{"Der Name „" + bidi_isolate("Dracula") +
                                                      "“ ist einem eingebauten Theme vorbehalten."});
    EXPECT_TRUE(rec.events->empty());
}
