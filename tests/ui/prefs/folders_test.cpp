// The folders page: the tree's rows (counts, users, buttons, menus), its
// moves, its remembered shape, its refreshes, the sidebar options and the
// dialogs its buttons open.

#include "prefs_search.hpp"
#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/compat/rows.hpp"
#include "ui/prefs/folders.hpp"
#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using shell_test::run_until;

namespace {

// Inventory:
//   Server (user root): web1 (own user admin), web2 (port 2222)
//     Server/Web: app
//       Server/Web/DB (empty)
//   Prod: (no relays)
//     Prod/A: bare (no user anywhere)
//   R&D <x> (empty)
struct FoldersPage : ::testing::Test {
    std::unique_ptr<shell_test::Config> config = shell_test::fresh_config();
    AdwPreferencesWindow* window = nullptr;
    std::vector<app::StateEvent> events;
    std::vector<std::string> messages;

    void SetUp() override {
        {
            auto store = config->state->store.borrow_mut();
            store->folders = {"Server", "Server/Web", "Server/Web/DB", "Prod", "Prod/A", "R&D <x>"};
            store->connections = {shell_test::relay("aaaa0001", "web1", "Server", "10.0.0.1", 22, "admin"),
                                  shell_test::relay("aaaa0002", "web2", "Server", "10.0.0.2", 2222),
                                  shell_test::relay("aaaa0003", "app", "Server/Web", "10.0.0.3", 22),
                                  shell_test::relay("aaaa0004", "bare", "Prod/A", "10.0.0.5", 22)};
            FolderConfig root;
            root.name = "Server";
            root.user = "root";
            store->folder_configs.emplace("Server", root);
            ASSERT_TRUE(store::save_store(*store));
        }
        window = ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
        gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
        adw_preferences_window_add(window, prefs::folders::build_folders_page(config->state));
        // Registered as the preferences window, so toasts show on it.
        prefs::register_prefs_window(window);
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        app::subscribe(*config->state, [this](app::StateEvent e) { events.push_back(e); });
        app::subscribe_messages(*config->state, [this](const std::string& m) {
            messages.push_back(m);
            return true;
        });
    }
    void TearDown() override { gtk_window_destroy(GTK_WINDOW(window)); }

    app::AppState& state() { return *config->state; }
    GtkWidget* named(const std::string& name) { return shell_test::find_by_name(GTK_WIDGET(window), name.c_str()); }
    GtkWidget* folder_row(const std::string& path) { return named("folder-row-" + path); }
    GtkWidget* relay_row(const std::string& id) { return named("relay-row-" + id); }
    std::vector<std::string> relay_ids() {
        std::vector<std::string> ids;
        for (const auto& c : state().store.borrow()->connections) ids.push_back(c.id);
        return ids;
    }

    // The dialog shown on the preferences window, once mapped.
    GtkWindow* shown_dialog() {
        GtkWindow* dialog = nullptr;
        run_until([&] {
            dialog = compat::visible_dialog(GTK_WINDOW(window));
            return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
        });
        return dialog;
    }
};

// The first menu button below `row`: for an expander row, that of its header.
GtkWidget* menu_button(GtkWidget* row) {
    return shell_test::find_widget(row, [](GtkWidget* w) { return GTK_IS_MENU_BUTTON(w); });
}

struct MenuItem {
    std::string label;
    bool destructive;
    bool operator==(const MenuItem&) const = default;
};

// The row's menu, opened as a click opens it: its items exist from then on.
GtkPopover* open_menu(GtkWidget* row) {
    GtkMenuButton* button = GTK_MENU_BUTTON(menu_button(row));
    gtk_menu_button_popup(button);
    GtkPopover* popover = gtk_menu_button_get_popover(button);
    EXPECT_NE(popover, nullptr);
    return popover;
}

std::vector<MenuItem> menu_items(GtkWidget* row) {
    std::vector<MenuItem> items;
    GtkPopover* popover = open_menu(row);
    if (!popover) return items;
    GtkWidget* box = gtk_popover_get_child(popover);
    for (GtkWidget* b = gtk_widget_get_first_child(box); b; b = gtk_widget_get_next_sibling(b))
        items.push_back(
            {gtk_button_get_label(GTK_BUTTON(b)), gtk_widget_has_css_class(b, "destructive-action") != FALSE});
    gtk_popover_popdown(popover);
    return items;
}

void choose(GtkWidget* row, const std::string& label) {
    GtkPopover* popover = open_menu(row);
    if (!popover) return;
    GtkWidget* box = gtk_popover_get_child(popover);
    for (GtkWidget* b = gtk_widget_get_first_child(box); b; b = gtk_widget_get_next_sibling(b)) {
        if (label == gtk_button_get_label(GTK_BUTTON(b))) {
            g_signal_emit_by_name(b, "clicked");
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << label;
}

// An icon button of the row's own header (not of a row nested in it).
GtkWidget* icon_button(GtkWidget* row, const char* icon) {
    GtkWidget* found = shell_test::find_widget(row, [icon](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && !GTK_IS_MENU_BUTTON(w) &&
               g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(w)), icon) == 0;
    });
    if (!found) return nullptr;
    // A nested folder row's button lies inside another expander row.
    GtkWidget* owner = gtk_widget_get_ancestor(found, ADW_TYPE_EXPANDER_ROW);
    return owner == row ? found : nullptr;
}

bool has_placeholder(GtkWidget* row) {
    // Only the folder's own list: nested folders' placeholders do not count.
    GtkWidget* found = nullptr;
    shell_test::find_widget(row, [&](GtkWidget* w) {
        if (ADW_IS_ACTION_ROW(w) &&
            g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w)), "Keine Relais in diesem Ordner") == 0 &&
            gtk_widget_get_ancestor(w, ADW_TYPE_EXPANDER_ROW) == row)
            found = w;
        return found != nullptr;
    });
    return found != nullptr;
}

std::vector<std::string> top_level_rows(GtkWidget* group) {
    std::vector<std::string> names;
    shell_test::find_widget(group, [&](GtkWidget* w) {
        if (ADW_IS_EXPANDER_ROW(w) &&
            gtk_widget_get_ancestor(gtk_widget_get_parent(w), ADW_TYPE_EXPANDER_ROW) == nullptr)
            names.push_back(gtk_widget_get_name(w));
        return false;
    });
    return names;
}

}  // namespace

// Catches wrong counts (a sub-folder's relays counted), own and inherited
// users mixed up, a user shown where none applies, a title read as markup,
// wrong indentation, a new-folder button at the third level, and a
// placeholder row where there is a sub-folder or a relay.
TEST_F(FoldersPage, FolderRows) {
    struct Case {
        std::string path;
        std::string title;
        std::string subtitle;
        int margin;
        bool new_folder_button;
        bool placeholder;
    } const cases[] = {
        {"Server", "Server", "2 Relais · Benutzer: " + bidi_isolate("root"), 0, true, false},
        {"Server/Web", "Web", "1 Relais · Benutzer: " + bidi_isolate("root") + " (geerbt)", 14, true, false},
        {"Server/Web/DB", "DB", "0 Relais · Benutzer: " + bidi_isolate("root") + " (geerbt)", 28, false, true},
        {"Prod", "Prod", "0 Relais", 0, true, false},
        {"Prod/A", "A", "1 Relais", 14, true, false},
        {"R&D <x>", "R&D <x>", "0 Relais", 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        GtkWidget* row = folder_row(c.path);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(shell_test::find_label(row, c.title), nullptr) << "title not shown as typed";
        EXPECT_EQ(adw_expander_row_get_subtitle(ADW_EXPANDER_ROW(row)), c.subtitle);
        EXPECT_NE(shell_test::find_label(row, c.subtitle), nullptr);
        EXPECT_EQ(gtk_widget_get_margin_start(row), c.margin);
        EXPECT_TRUE(adw_expander_row_get_expanded(ADW_EXPANDER_ROW(row)));
        EXPECT_EQ(icon_button(row, "folder-new-symbolic") != nullptr, c.new_folder_button);
        EXPECT_NE(icon_button(row, "dialog-password-symbolic"), nullptr);
        EXPECT_EQ(has_placeholder(row), c.placeholder);
        EXPECT_NE(named("relay-add-" + c.path), nullptr);
        EXPECT_EQ(menu_items(row), (std::vector<MenuItem>{{"Neues Relais …", false},
                                                          {"Umbenennen …", false},
                                                          {"Nach oben", false},
                                                          {"Nach unten", false},
                                                          {"Löschen …", true}}));
    }
    EXPECT_EQ(top_level_rows(named("folders-group")),
              (std::vector<std::string>{"folder-row-Server", "folder-row-Prod", "folder-row-R&D <x>"}));
}

// Catches a relay subtitle with the wrong user (own, folder chain, none),
// and "Nach oben" on the first or "Nach unten" on the last relay of a folder.
TEST_F(FoldersPage, RelayRows) {
    struct Case {
        std::string id;
        std::string subtitle;
        std::vector<MenuItem> menu;
    } const cases[] = {
        {"aaaa0001",
         bidi_isolate("admin") + "@" + bidi_isolate("10.0.0.1") + ":22",
         {{"Duplizieren …", false}, {"Nach unten", false}, {"Löschen …", true}}},
        {"aaaa0002",
         bidi_isolate("root") + "@" + bidi_isolate("10.0.0.2") + ":2222",
         {{"Duplizieren …", false}, {"Nach oben", false}, {"Löschen …", true}}},
        {"aaaa0003",
         bidi_isolate("root") + "@" + bidi_isolate("10.0.0.3") + ":22",
         {{"Duplizieren …", false}, {"Löschen …", true}}},
        {"aaaa0004", bidi_isolate("10.0.0.5") + ":22", {{"Duplizieren …", false}, {"Löschen …", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        GtkWidget* row = relay_row(c.id);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), c.subtitle.c_str());
        EXPECT_EQ(menu_items(row), c.menu);
        EXPECT_NE(shell_test::find_widget(row,
                                          [](GtkWidget* w) {
                                              return GTK_IS_BUTTON(w) &&
                                                     g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(w)),
                                                               "document-edit-symbolic") == 0;
                                          }),
                  nullptr);
    }
}

// Catches moves that go the wrong way, leave their folder, take a folder
// without its sub-folders, or do not rebuild the tree; and a move past the
// end that is refused instead of being a quiet success.
TEST_F(FoldersPage, MovesThroughTheMenus) {
    choose(folder_row("Server"), "Nach unten");
    EXPECT_EQ(state().store.borrow()->folders,
              (std::vector<std::string>{"Prod", "Prod/A", "Server", "Server/Web", "Server/Web/DB", "R&D <x>"}));
    EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
    EXPECT_EQ(top_level_rows(named("folders-group")),
              (std::vector<std::string>{"folder-row-Prod", "folder-row-Server", "folder-row-R&D <x>"}));

    // Already first: nothing moves, and the page still refreshes.
    events.clear();
    GtkWidget* before = folder_row("Prod");
    choose(before, "Nach oben");
    EXPECT_EQ(state().store.borrow()->folders.front(), "Prod");
    EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
    EXPECT_NE(folder_row("Prod"), before);

    events.clear();
    choose(relay_row("aaaa0001"), "Nach unten");
    EXPECT_EQ(relay_ids(), (std::vector<std::string>{"aaaa0002", "aaaa0001", "aaaa0003", "aaaa0004"}));
    EXPECT_EQ(events, std::vector<app::StateEvent>{app::StateEvent::InventoryChanged});
    // The rebuilt rows know their new places.
    EXPECT_EQ(menu_items(relay_row("aaaa0001")),
              (std::vector<MenuItem>{{"Duplizieren …", false}, {"Nach oben", false}, {"Löschen …", true}}));
    choose(relay_row("aaaa0001"), "Nach oben");
    EXPECT_EQ(relay_ids(), (std::vector<std::string>{"aaaa0001", "aaaa0002", "aaaa0003", "aaaa0004"}));
    EXPECT_EQ(state().store.borrow()->connections[1].group, "Server");

    // A folder gone meanwhile: a toast, no event.
    events.clear();
    prefs::folders::move_folder(GTK_WINDOW(window), config->state, "Weg", 1);
    const std::string not_found = "Ordner „" + bidi_isolate("Weg") + "“ nicht gefunden.";
    EXPECT_TRUE(run_until([&] { return shell_test::find_label(GTK_WIDGET(window), not_found) != nullptr; }));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(messages.empty());
}

// Catches a collapsed folder that is not remembered, that the sidebar's list
// picks up, that emits (rebuilding the page under the user's click), or that
// a rebuild forgets; and a state not saved to settings.json.
TEST_F(FoldersPage, CollapsedFoldersAreRemembered) {
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(folder_row("Server/Web")), FALSE);
    {
        auto store = state().store.borrow();
        EXPECT_EQ(store->settings.prefs_collapsed_folders, std::vector<std::string>{"Server/Web"});
        EXPECT_TRUE(store->settings.collapsed_folders.empty());
    }
    EXPECT_TRUE(events.empty());
    const auto settings_file = config->config_dir() / "settings.json";
    EXPECT_TRUE(run_until([&] {
        std::ifstream in(settings_file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("Server/Web") != std::string::npos;
    })) << "not saved";

    app::emit_state_event(state(), app::StateEvent::InventoryChanged);
    EXPECT_FALSE(adw_expander_row_get_expanded(ADW_EXPANDER_ROW(folder_row("Server/Web"))));
    EXPECT_TRUE(adw_expander_row_get_expanded(ADW_EXPANDER_ROW(folder_row("Server"))));

    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(folder_row("Server/Web")), TRUE);
    EXPECT_TRUE(state().store.borrow()->settings.prefs_collapsed_folders.empty());
}

// Catches a tree that misses an inventory, settings or vault change, that
// rebuilds for theme or lock events, and an empty inventory without its row.
TEST_F(FoldersPage, RefreshesOnItsEvents) {
    using E = app::StateEvent;
    struct Case {
        E event;
        bool rebuilt;
    } const cases[] = {{E::InventoryChanged, true},
                       {E::SettingsChanged, true},
                       {E::VaultChanged, true},
                       {E::ThemesChanged, false},
                       {E::AppLockChanged, false}};
    for (const auto& c : cases) {
        GtkWidget* before = folder_row("Server");
        app::emit_state_event(state(), c.event);
        EXPECT_EQ(folder_row("Server") != before, c.rebuilt) << static_cast<int>(c.event);
    }
    state().store.borrow_mut()->folders.clear();
    state().store.borrow_mut()->connections.clear();
    app::emit_state_event(state(), E::InventoryChanged);
    GtkWidget* empty = named("folders-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(empty)), "Keine Ordner");
    EXPECT_EQ(folder_row("Server"), nullptr);
}

// Catches sidebar options that write nothing, write without an event, or let
// the font size leave 9 to 24.
TEST_F(FoldersPage, SidebarOptions) {
    auto* user_host = TRAVENA_SWITCH_ROW(named("pref-show-user-host"));
    auto* folder_user = TRAVENA_SWITCH_ROW(named("pref-show-folder-user"));
    auto* font = TRAVENA_SPIN_ROW(named("pref-sidebar-font"));
    EXPECT_FALSE(compat::switch_row_get_active(user_host));
    EXPECT_TRUE(compat::switch_row_get_active(folder_user));
    EXPECT_EQ(compat::spin_row_get_value(font), 12.0);

    compat::switch_row_set_active(user_host, true);
    compat::switch_row_set_active(folder_user, false);
    struct Case {
        double set;
        std::uint32_t stored;
    } const sizes[] = {{24, 24}, {30, 24}, {8, 9}, {13, 13}};
    for (const auto& c : sizes) {
        compat::spin_row_set_value(font, c.set);
        EXPECT_EQ(state().store.borrow()->settings.sidebar_font_size, c.stored) << c.set;
    }
    auto store = state().store.borrow();
    EXPECT_TRUE(store->settings.show_user_host_in_sidebar);
    EXPECT_FALSE(store->settings.show_folder_user_in_sidebar);
    // 30 is clamped to the 24 already stored: no change, no event.
    EXPECT_EQ(events, std::vector<app::StateEvent>(5, app::StateEvent::SettingsChanged));
}

// Catches buttons and menu items that open the wrong dialog, the wrong
// folder's, or open it on another window than the preferences window.
TEST_F(FoldersPage, ButtonsOpenTheirDialogs) {
    const std::string rename_title = "Ordner „" + bidi_isolate("Web") + "“ umbenennen";
    struct Case {
        const char* what;
        std::function<void()> press;
        const char* title;
    } const cases[] = {
        {"Neuer Ordner", [&] { g_signal_emit_by_name(named("folder-add"), "clicked"); }, "Neuer Ordner"},
        {"Unterordner",
         [&] { g_signal_emit_by_name(icon_button(folder_row("Server/Web"), "folder-new-symbolic"), "clicked"); },
         "Neuer Unterordner"},
        {"Umbenennen", [&] { choose(folder_row("Server/Web"), "Umbenennen …"); }, rename_title.c_str()},
        {"Löschen", [&] { choose(folder_row("Prod"), "Löschen …"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.press();
        GtkWindow* dialog = shown_dialog();
        ASSERT_NE(dialog, nullptr);
        if (c.title) {
            EXPECT_STREQ(gtk_window_get_title(dialog), c.title);
        } else {
            EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(dialog)), "folder-delete-dialog");
            EXPECT_EQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog)),
                      "Ordner „" + bidi_isolate("Prod") + "“ löschen?");
        }
        shell_test::FinalizeWatch gone(dialog);
        compat::dialog_force_close(dialog);
        EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    }
}

// Catches a folder listed without its parent (as an import can leave it)
// left out of the tree with its relays, so that nothing there could edit,
// move or delete them and the search could not find the folder: it hangs
// from its nearest listed ancestor, or is a top-level row, named by its
// path from there.
TEST(FoldersTree, ShowsAFolderListedWithoutItsParent) {
    struct Case {
        std::vector<std::string> folders;
        std::string path;  // holds the relay "r1"
        std::string title;
        std::string top_level;  // the top-level row it is in, or itself
    } const cases[] = {
        {{"Server", "Oben/Unten"}, "Oben/Unten", "Oben/Unten", "Oben/Unten"},
        {{"Server", "A", "A/B/C"}, "A/B/C", "B/C", "A"},
        {{"A/B/C", "Server", "A"}, "A/B/C", "B/C", "A"},
        {{"Server", "Oben/Mitte", "Oben/Mitte/Unten"}, "Oben/Mitte/Unten", "Unten", "Oben/Mitte"},
    };
    shell_test::HostWindow host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto config = shell_test::fresh_config();
        {
            auto store = config->state->store.borrow_mut();
            store->folders = c.folders;
            store->connections = {shell_test::relay("r1", "eins", c.path, "10.0.0.1", 22)};
        }
        prefs::open_preferences(host.window, config->state, prefs::PrefsPage::Folders);
        AdwPreferencesWindow* prefs = nullptr;
        ASSERT_TRUE(run_until([&] {
            prefs = prefs::prefs_window_for(host.window);
            return prefs && gtk_widget_get_mapped(GTK_WIDGET(prefs));
        }));
        GtkWidget* window = GTK_WIDGET(prefs);
        auto named = [&](const std::string& name) { return shell_test::find_by_name(window, name.c_str()); };

        GtkWidget* row = named("folder-row-" + c.path);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(shell_test::find_label(row, c.title), nullptr);
        EXPECT_EQ(adw_expander_row_get_subtitle(ADW_EXPANDER_ROW(row)), std::string("1 Relais"));
        EXPECT_EQ(menu_items(row), (std::vector<MenuItem>{{"Neues Relais …", false},
                                                          {"Umbenennen …", false},
                                                          {"Nach oben", false},
                                                          {"Nach unten", false},
                                                          {"Löschen …", true}}));
        GtkWidget* top = named("folder-row-" + c.top_level);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(gtk_widget_get_ancestor(gtk_widget_get_parent(top), ADW_TYPE_EXPANDER_ROW), nullptr);
        EXPECT_TRUE(top == row || gtk_widget_is_ancestor(row, top));
        GtkWidget* relay = named("relay-row-r1");
        ASSERT_NE(relay, nullptr);
        EXPECT_EQ(gtk_widget_get_ancestor(relay, ADW_TYPE_EXPANDER_ROW), row);
        EXPECT_EQ(menu_items(relay), (std::vector<MenuItem>{{"Duplizieren …", false}, {"Löschen …", true}}));

        // The search finds the top-level rows of a page.
        const shell_test::PrefsSearch search(prefs);
        ASSERT_TRUE(search.found());
        const std::string shown = c.top_level == c.path ? c.title : c.top_level;
        search.type(shown);
        EXPECT_TRUE(run_until([&] { return search.result_titled(shown) != nullptr; })) << shown;
        gtk_window_destroy(GTK_WINDOW(prefs));
    }
}
