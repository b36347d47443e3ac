#include "prefs_search.hpp"
#include "shell_support.hpp"

#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/rows.hpp"
#include "ui/window/main_window.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using shell_test::run_until;

namespace {

struct PageRow {
    prefs::PrefsPage page;
    const char* name;
    const char* title;
    const char* icon;
};
const std::array<PageRow, 6> PAGES{{
    {prefs::PrefsPage::Folders, "folders", "Relais & Ordner", "network-server-symbolic"},
    {prefs::PrefsPage::Users, "users", "User", "system-users-symbolic"},
    {prefs::PrefsPage::Security, "security", "Sicherheit", "dialog-password-symbolic"},
    {prefs::PrefsPage::Design, "design", "Terminal", "utilities-terminal-symbolic"},
    {prefs::PrefsPage::Shortcuts, "shortcuts", "Shortcuts", "preferences-desktop-keyboard-shortcuts-symbolic"},
    {prefs::PrefsPage::About, "about", "Über", "help-about-symbolic"},
}};

void collect_pages(GtkWidget* root, std::vector<AdwPreferencesPage*>& out) {
    if (ADW_IS_PREFERENCES_PAGE(root)) out.push_back(ADW_PREFERENCES_PAGE(root));
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) collect_pages(c, out);
}

int prefs_window_count() {
    GListModel* toplevels = gtk_window_get_toplevels();
    int count = 0;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* w = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
        if (ADW_IS_PREFERENCES_WINDOW(w) && gtk_widget_get_visible(GTK_WIDGET(w))) ++count;
        g_object_unref(w);
    }
    return count;
}

nlohmann::json settings_file(const shell_test::Config& config) {
    std::ifstream in(config.config_dir() / "settings.json");
    if (!in) return {};
    return nlohmann::json::parse(in, nullptr, false);
}

void set_stored_size(app::AppState& state, std::uint32_t width, std::uint32_t height) {
    auto store = state.store.borrow_mut();
    store->settings.prefs_width = width;
    store->settings.prefs_height = height;
}

// The preferences window that is open for the host, once it is mapped.
AdwPreferencesWindow* shown_prefs(GtkWindow* host) {
    AdwPreferencesWindow* prefs = nullptr;
    run_until([&] {
        prefs = prefs::prefs_window_for(host);
        return prefs && gtk_widget_get_mapped(GTK_WIDGET(prefs));
    });
    return prefs;
}

// A label anywhere below `root` whose text holds `text`.
GtkWidget* label_holding(GtkWidget* root, const std::string& text) {
    return shell_test::find_widget(root, [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).find(text) != std::string::npos;
    });
}

void close_and_wait(AdwPreferencesWindow* prefs) {
    shell_test::FinalizeWatch watch(prefs);
    gtk_window_close(GTK_WINDOW(prefs));
    EXPECT_TRUE(run_until([&] { return watch.finalized(); })) << "the closed window is kept alive";
}

}  // namespace

// Catches pages with a wrong name, title or icon, a window opening on the
// wrong page, and a second request building a second window instead of
// switching the open one (also from "about" back to the folders page).
TEST(PrefsWindow, OpensOnEachPageAndSwitchesTheOpenOne) {
    shell_test::HostWindow host;
    auto config = shell_test::fresh_config();
    prefs::open_preferences(host.window, config->state, prefs::PrefsPage::About);
    AdwPreferencesWindow* prefs = shown_prefs(host.window);
    ASSERT_NE(prefs, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(prefs)), "prefs-dialog");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(prefs)), "Einstellungen");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(prefs)), host.window);
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(prefs)));
    EXPECT_TRUE(adw_preferences_window_get_search_enabled(prefs));
    EXPECT_STREQ(adw_preferences_window_get_visible_page_name(prefs), "about");

    std::vector<AdwPreferencesPage*> pages;
    collect_pages(GTK_WIDGET(prefs), pages);
    // The window keeps a nameless page of its own for search results.
    std::erase_if(pages, [](AdwPreferencesPage* p) { return adw_preferences_page_get_name(p) == nullptr; });
    ASSERT_EQ(pages.size(), PAGES.size());
    for (std::size_t i = 0; i < PAGES.size(); ++i) {
        SCOPED_TRACE(PAGES[i].name);
        EXPECT_STREQ(adw_preferences_page_get_name(pages[i]), PAGES[i].name);
        EXPECT_STREQ(adw_preferences_page_get_title(pages[i]), PAGES[i].title);
        EXPECT_STREQ(adw_preferences_page_get_icon_name(pages[i]), PAGES[i].icon);
    }

    for (const auto& row : PAGES) {
        prefs::open_preferences(host.window, config->state, row.page);
        EXPECT_EQ(prefs::prefs_window_for(host.window), prefs) << row.name;
        EXPECT_STREQ(adw_preferences_window_get_visible_page_name(prefs), row.name);
    }
    EXPECT_EQ(prefs_window_count(), 1);
    close_and_wait(prefs);
}

// Catches a window that opens below the floor when the stored size is tiny
// or damaged, larger than the screen (1280 x 1024 here) when it is huge, or
// that ignores a usable stored size. The toolkit widens a window to its
// content's minimum, so the expectation is a range.
TEST(PrefsWindow, OpensAtTheStoredSizeAboveTheFloor) {
    struct Case {
        std::uint32_t width, height;
        int min_width, max_width, min_height, max_height;
    };
    const std::vector<Case> cases{
        {100, 100, 360, 400, 300, 400},
        {800, 500, 800, 800, 500, 500},
        {4000000000u, 0, 760, 1280, 300, 400},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 760, 1280, 300, 1024},
    };
    shell_test::HostWindow host;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto config = shell_test::fresh_config();
        set_stored_size(*config->state, c.width, c.height);
        prefs::open_preferences(host.window, config->state, prefs::PrefsPage::About);
        AdwPreferencesWindow* prefs = shown_prefs(host.window);
        ASSERT_NE(prefs, nullptr);
        int width = 0, height = 0;
        gtk_window_get_default_size(GTK_WINDOW(prefs), &width, &height);
        EXPECT_GE(width, c.min_width);
        EXPECT_LE(width, c.max_width);
        EXPECT_GE(height, c.min_height);
        EXPECT_LE(height, c.max_height);
        gtk_window_destroy(GTK_WINDOW(prefs));
    }
}

// Catches a close that leaves the size to the delayed save (or never
// stores it), or that writes the settings' old value instead of the
// window's size, and a reopened window that ignores the remembered size.
TEST(PrefsWindow, CloseStoresTheSizeAndSavesAtOnce) {
    shell_test::HostWindow host;
    auto config = shell_test::fresh_config();
    set_stored_size(*config->state, 800, 500);
    prefs::open_preferences(host.window, config->state, prefs::PrefsPage::Users);
    AdwPreferencesWindow* prefs = shown_prefs(host.window);
    ASSERT_NE(prefs, nullptr);
    set_stored_size(*config->state, 1000, 700);
    // A pending delayed save must not be what writes the file.
    app::schedule_settings_save(config->state);
    // Waits until the first window is finalized, so the one shown next is a
    // new one, though it may well get the old one's address.
    close_and_wait(prefs);
    auto json = settings_file(*config);
    EXPECT_EQ(json.value("prefs_width", 0), 800);
    EXPECT_EQ(json.value("prefs_height", 0), 500);
    EXPECT_EQ(prefs::prefs_window_for(host.window), nullptr);

    set_stored_size(*config->state, 900, 600);
    prefs::open_preferences(host.window, config->state, prefs::PrefsPage::Users);
    AdwPreferencesWindow* reopened = shown_prefs(host.window);
    ASSERT_NE(reopened, nullptr);
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(reopened), &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 600);
    gtk_window_destroy(GTK_WINDOW(reopened));
}

// Catches a toast from a page that does not reach the preferences window,
// one that is not shown literally, and a toast after the window closed that
// is lost instead of going to the main window's messages.
TEST(PrefsToast, RoutesToTheWindowTheWidgetIsIn) {
    shell_test::HostWindow host;
    auto config = shell_test::fresh_config();
    std::vector<std::string> messages;
    app::subscribe_messages(*config->state, [&](const std::string& text) {
        messages.push_back(text);
        return true;
    });
    prefs::open_preferences(host.window, config->state, prefs::PrefsPage::Folders);
    AdwPreferencesWindow* prefs = shown_prefs(host.window);
    ASSERT_NE(prefs, nullptr);
    GtkWidget* page = shell_test::find_widget(GTK_WIDGET(prefs), [](GtkWidget* w) { return ADW_IS_PREFERENCES_PAGE(w); });
    ASSERT_NE(page, nullptr);
    prefs::show_prefs_toast(page, *config->state, "Ordner „R&D <x>“ angelegt");
    EXPECT_TRUE(run_until([&] { return shell_test::find_label(GTK_WIDGET(prefs), "Ordner „R&D <x>“ angelegt"); }));
    EXPECT_TRUE(messages.empty());
    close_and_wait(prefs);

    prefs::show_prefs_toast(GTK_WIDGET(host.window), *config->state, "Relais gelöscht");
    EXPECT_EQ(messages, (std::vector<std::string>{"Relais gelöscht"}));
}

// Catches a row menu whose items lose their order, style or alignment, and
// an action that runs while its popover is still open (an action that opens
// a dialog would sit under it).
TEST(RowMenu, ClosesThePopoverThenRunsTheAction) {
    shell_test::HostWindow host;
    std::vector<std::string> log;
    GtkWidget* popover = nullptr;
    auto item = [&](const char* label, bool destructive) {
        return prefs::RowMenuItem{label, destructive, [&, label] {
                                      log.push_back(std::string(label) +
                                                    (gtk_widget_get_visible(popover) ? " offen" : " zu"));
                                  }};
    };
    GtkWidget* button =
        prefs::row_menu_button("Aktionen für „a&b“", {item("Umbenennen", false), item("Löschen", true)});
    gtk_window_set_child(host.window, button);
    EXPECT_STREQ(gtk_menu_button_get_icon_name(GTK_MENU_BUTTON(button)), "view-more-symbolic");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(button), "Aktionen für „a&b“");
    EXPECT_TRUE(gtk_widget_has_css_class(button, "flat"));
    // The items exist once the menu has been opened.
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(popover); }));
    gtk_menu_button_popdown(GTK_MENU_BUTTON(button));

    std::vector<GtkWidget*> items;
    GtkWidget* box = gtk_popover_get_child(GTK_POPOVER(popover));
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) items.push_back(c);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(items[0])), "Umbenennen");
    EXPECT_FALSE(gtk_widget_has_css_class(items[0], "destructive-action"));
    EXPECT_TRUE(gtk_widget_has_css_class(items[1], "destructive-action"));
    EXPECT_FLOAT_EQ(gtk_label_get_xalign(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(items[1])))), 0.0f);

    // Opening it again shows the same items: built once, not once more per
    // opening.
    for (GtkWidget* chosen : items) {
        ASSERT_TRUE(run_until([&] { return !gtk_widget_get_mapped(popover); }));
        gtk_menu_button_popup(GTK_MENU_BUTTON(button));
        ASSERT_EQ(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button))), popover);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(popover); }));
        g_signal_emit_by_name(chosen, "clicked");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"Umbenennen zu", "Löschen zu"}));
}

// Catches a header button of the main window that opens no preferences
// window, or opens it on another page than the folders page.
TEST(PrefsWindow, HeaderButtonsOpenTheFoldersPage) {
    auto config = shell_test::fresh_config();
    window::WindowPtr main = window::build_main_window(shell_test::application(), config->state);
    window::present_main_window(main, false);
    GtkWindow* win = GTK_WINDOW(main->window);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(win)); }));
    for (const char* tooltip : {"Relais verwalten", "Einstellungen"}) {
        SCOPED_TRACE(tooltip);
        GtkWidget* button = shell_test::find_widget(GTK_WIDGET(win), [tooltip](GtkWidget* w) {
            return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), tooltip) == 0;
        });
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");
        AdwPreferencesWindow* prefs = shown_prefs(win);
        ASSERT_NE(prefs, nullptr);
        EXPECT_STREQ(adw_preferences_window_get_visible_page_name(prefs), "folders");
        close_and_wait(prefs);
    }
    gtk_window_destroy(win);
}

// Catches a preferences row that hands a user or settings text to libadwaita
// as markup: its own search filter parses every row's title and subtitle
// while it runs (a vault path with a lone "&" gave a critical, fatal here,
// though the row escaped it: 1.2 returns the subtitle as shown, unescaped),
// and the row shows entities or loses tags instead of the text as written.
TEST(PrefsWindow, SearchReadsUserTextsAsWritten) {
    const std::string folder = "R&D <b>x</b>";
    const std::string folder_user = "f&amp;<u>";
    const std::string relay_name = "Relais &amp; <i>";
    const std::string relay_user = "u&<b>";
    const std::string host = "h<st>&";
    const std::string user = "<b>n</b> & m";
    const std::string key_path = "/keys/&amp; <k>";
    const std::string default_user = "d&<";
    const std::string vault_path = "/tmp/a & b/<b>x</b>/&amp;.kdbx";
    const std::string font = "Mono & <b>x</b>";
    const std::string theme = "Thema <b>&amp;</b> & <";
    const std::string shortcut = "Ctrl+<b>&amp;";
    shell_test::HostWindow host_window;
    auto config = shell_test::fresh_config([&](const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir / "themes");
        std::ofstream(dir / "themes" / "thema.json")
            << R"({"name": ")" + theme + R"(", "bg": "#202020", "fg": "#d0d0d0", "cursor": "#d0d0d0",
                   "palette": ["#000000","#aa0000","#00aa00","#aaaa00","#0000aa","#aa00aa","#00aaaa","#aaaaaa",
                               "#555555","#ff5555","#55ff55","#ffff55","#5555ff","#ff55ff","#55ffff","#ffffff"]})";
    });
    {
        auto store = config->state->store.borrow_mut();
        store->folders = {folder, "Leer"};
        store->folder_configs[folder].user = folder_user;
        store->connections = {shell_test::relay("r1", relay_name, folder, host, 22, relay_user)};
        store->users = {SshUser{user, std::nullopt, "", key_path}};
        store->vault.path = vault_path;
        Settings& s = store->settings;
        s.vault_path = vault_path;
        s.default_user = default_user;
        s.font_family = font;
        s.theme_name = theme;
        s.shortcut_next_tab = shortcut;
    }
    prefs::open_preferences(host_window.window, config->state, prefs::PrefsPage::Folders);
    AdwPreferencesWindow* prefs = shown_prefs(host_window.window);
    ASSERT_NE(prefs, nullptr);
    GtkWidget* window = GTK_WIDGET(prefs);

    // Each text as written, on every page.
    for (const std::string& text : {folder, relay_name, user, vault_path, font, theme, shortcut})
        EXPECT_TRUE(shell_test::find_label(window, text)) << text;
    for (const std::string& part :
         {"Benutzer: " + bidi_isolate(folder_user), bidi_isolate(relay_user) + "@" + bidi_isolate(host) + ":22",
          "Schlüssel: " + key_path, "Benutzer: " + bidi_isolate(default_user) + " (geerbt)"})
        EXPECT_TRUE(label_holding(window, part)) << part;

    // Every row the search reads takes its texts as given.
    std::vector<GtkWidget*> rows;
    shell_test::find_widget(window, [&](GtkWidget* w) {
        if (ADW_IS_PREFERENCES_ROW(w)) rows.push_back(w);
        return false;
    });
    EXPECT_GT(rows.size(), 40u);
    for (GtkWidget* row : rows)
        EXPECT_FALSE(adw_preferences_row_get_use_markup(ADW_PREFERENCES_ROW(row)))
            << adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row));

    // Rows found by their titles or subtitles, shown with their titles as
    // written.
    struct Query {
        std::string text;
        std::vector<std::string> found;
    };
    const std::string path_row = "Speicherort des Tresors";
    const std::string font_row = "Schriftart";
    const Query queries[] = {
        {"&", {folder, user, path_row, font_row}},
        {"<", {folder, user, path_row, font_row}},
        {"<b>x</b>", {folder, path_row, font_row}},
        {"&amp;", {user, path_row}},
    };
    const shell_test::PrefsSearch search(prefs);
    ASSERT_TRUE(search.found());
    for (const auto& q : queries) {
        SCOPED_TRACE(q.text);
        search.type(q.text);
        EXPECT_TRUE(run_until([&] {
            return std::ranges::all_of(q.found, [&](const std::string& t) { return search.result_titled(t); });
        }));
        for (const auto& title : q.found) {
            GtkWidget* result = search.result_titled(title);
            EXPECT_TRUE(result && shell_test::find_label(result, title)) << title;
        }
    }
    close_and_wait(prefs);
}
