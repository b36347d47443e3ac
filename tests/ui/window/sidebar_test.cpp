#include "local_shell.hpp"
#include "shell_support.hpp"

#include "ui/app/lock.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/tab_model.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using shell_test::find_by_name;
using shell_test::find_label;
using shell_test::find_widget;
using shell_test::fresh_config;
using shell_test::run_until;
using shell_test::relay;

namespace {


// Three levels below "Web", an empty folder, a folder whose only relay
// matches "web" through its user, markup characters and a non-ASCII name.
void fill_inventory(Store& store) {
    store.folders = {"Server", "Web", "Web/Prod", "Web/Prod/EU", "Web/Staging", "Leer", "Datenbank"};
    store.connections = {
        relay("a1", "gateway", "Server", "10.0.0.1", 22, "root"),
        relay("a2", "nas", "Server", "nas.local", 5000, ""),
        relay("a3", "Ärzte-Server", "Server", "praxis.local", 22, ""),
        relay("w1", "web01", "Web", "web01.example.org", 22, ""),
        relay("w2", "Shop <Test> & Co", "Web", "shop.example.org", 2222, "admin"),
        relay("p1", "api", "Web/Prod", "api.example.org", 22, ""),
        relay("e1", "eu-node", "Web/Prod/EU", "10.1.0.5", 22, ""),
        relay("s1", "stage", "Web/Staging", "stage.internal", 22, "tester"),
        relay("d1", "PostgreSQL", "Datenbank", "db.internal", 5432, "WebAdmin"),
    };
    store.folder_configs["Web"].user = "deploy";
    store.folder_configs["Web/Prod/EU"].user = "eu-ops";
    store.settings.default_user = "";
}

std::unique_ptr<shell_test::Config> fixture_config() {
    auto c = fresh_config();
    fill_inventory(*c->state->store.borrow_mut());
    return c;
}

struct SidebarWindow {
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;

    explicit SidebarWindow(std::unique_ptr<shell_test::Config> c = fixture_config()) : config(std::move(c)) {
        w = shell_test::shown_main_window(config->state);
    }
    ~SidebarWindow() {
        if (w && w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
    window::SidebarPtr sidebar() const { return w->sidebar.get(); }
    GtkWidget* list() const { return GTK_WIDGET(sidebar()->list.get()); }
    GtkWidget* named(const std::string& name) const { return find_by_name(list(), name.c_str()); }
    void search(const char* text) const { gtk_editable_set_text(GTK_EDITABLE(sidebar()->search.get()), text); }
};

std::vector<GtkWidget*> children(GtkWidget* parent) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(parent); c; c = gtk_widget_get_next_sibling(c)) out.push_back(c);
    return out;
}

// The headings the sidebar shows for these folder labels and relay counts:
// the label isolated, then the count.
std::vector<std::string> shown_headings(std::initializer_list<std::pair<const char*, int>> folders) {
    std::vector<std::string> out;
    for (const auto& [label, count] : folders) out.push_back(bidi_isolate(label) + " (" + std::to_string(count) + ")");
    return out;
}

// A relay row's subtitle: user and host isolated.
std::string shown_target(const char* user, const char* host, int port) {
    const std::string host_port = bidi_isolate(host) + ":" + std::to_string(port);
    return *user ? bidi_isolate(user) + "@" + host_port : host_port;
}

// The folder sections as "label (count)" headings, in order.
std::vector<std::string> headings(GtkWidget* list) {
    std::vector<std::string> out;
    for (GtkWidget* section : children(list)) {
        GtkWidget* heading = find_widget(section, [](GtkWidget* x) {
            return GTK_IS_LABEL(x) && gtk_widget_has_css_class(x, "heading");
        });
        out.push_back(heading ? gtk_label_get_text(GTK_LABEL(heading)) : "?");
    }
    return out;
}

GtkWidget* section_of(GtkWidget* folder_button) {
    // button → header → section
    return gtk_widget_get_parent(gtk_widget_get_parent(folder_button));
}

GtkWidget* relay_list_of(GtkWidget* folder_button) { return gtk_widget_get_last_child(section_of(folder_button)); }

std::string indicator_of(GtkWidget* folder_button) {
    GtkWidget* label = find_widget(folder_button, [](GtkWidget* x) {
        return GTK_IS_LABEL(x) && gtk_widget_has_css_class(x, "folder-toggle-indicator");
    });
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "?";
}

GtkWidget* menu_button_in(GtkWidget* root) {
    return find_widget(root, [](GtkWidget* x) { return GTK_IS_MENU_BUTTON(x); });
}

struct MenuEntry {
    std::string label;
    std::string action;
    std::string target;
    bool operator==(const MenuEntry&) const = default;
};

std::vector<MenuEntry> menu_entries(GMenuModel* model) {
    std::vector<MenuEntry> out;
    for (int i = 0; model && i < g_menu_model_get_n_items(model); ++i) {
        MenuEntry e;
        char* text = nullptr;
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text)) e.label = gobj::take_string(text);
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &text))
            e.action = gobj::take_string(text);
        if (GVariant* target = g_menu_model_get_item_attribute_value(model, i, G_MENU_ATTRIBUTE_TARGET, G_VARIANT_TYPE_STRING)) {
            e.target = g_variant_get_string(target, nullptr);
            g_variant_unref(target);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The menu is built when it first opens.
std::vector<MenuEntry> menu_of(GtkWidget* root) {
    GtkWidget* button = menu_button_in(root);
    if (!button) return {};
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    auto entries = menu_entries(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(button)));
    gtk_menu_button_popdown(GTK_MENU_BUTTON(button));
    return entries;
}

struct Shown {
    std::string path;
    std::vector<std::string> ids;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const std::vector<window::SidebarFolder>& folders) {
    std::vector<Shown> out;
    for (const auto& f : folders) {
        Shown s{f.path, {}};
        for (const auto& r : f.relays) s.ids.push_back(r.relay_id);
        out.push_back(std::move(s));
    }
    return out;
}

void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.path << ":[";
    for (const auto& id : s.ids) *os << id << ' ';
    *os << ']';
}

void PrintTo(const MenuEntry& e, std::ostream* os) { *os << e.label << " → " << e.action << "(" << e.target << ")"; }

std::vector<Shown> whole_tree() {
    return {{"Server", {"a1", "a2", "a3"}}, {"Web", {"w1", "w2"}},       {"Web/Prod", {"p1"}},
            {"Web/Prod/EU", {"e1"}},        {"Web/Staging", {"s1"}},     {"Leer", {}},
            {"Datenbank", {"d1"}}};
}

}  // namespace

// Catches a search that misses one of the four fields, lower-cases only
// ASCII, treats blanks as a search, searches the port, or lets an empty
// folder or a collapsed ancestor change what a search shows.
TEST(SidebarFilter, SearchTable) {
    auto c = fixture_config();
    c->state->store.borrow_mut()->settings.collapsed_folders = {"Web", "Server"};
    struct Case {
        const char* search;
        std::vector<Shown> expected;
    };
    const std::vector<Case> cases = {
        // No search: the collapsed folders keep their header, their
        // sub-folders go.
        {"", {{"Server", {"a1", "a2", "a3"}}, {"Web", {"w1", "w2"}}, {"Leer", {}}, {"Datenbank", {"d1"}}}},
        {"   ", {{"Server", {"a1", "a2", "a3"}}, {"Web", {"w1", "w2"}}, {"Leer", {}}, {"Datenbank", {"d1"}}}},
        // name, folder path (sub-folders included) and user; a collapsed
        // folder shows its matches.
        {"web",
         {{"Web", {"w1", "w2"}}, {"Web/Prod", {"p1"}}, {"Web/Prod/EU", {"e1"}}, {"Web/Staging", {"s1"}},
          {"Datenbank", {"d1"}}}},
        {"  WEB01 ", {{"Web", {"w1"}}}},
        {"prod", {{"Web/Prod", {"p1"}}, {"Web/Prod/EU", {"e1"}}}},
        {"10.1.0", {{"Web/Prod/EU", {"e1"}}}},  // host
        {"root", {{"Server", {"a1"}}}},         // the relay's own user
        {"deploy", {}},                         // an inherited user is not searched
        {"ärzte", {{"Server", {"a3"}}}},
        {"ÄRZTE", {{"Server", {"a3"}}}},
        {"5432", {}},  // the port is not searched
        {"<test>", {{"Web", {"w2"}}}},
        {"leer", {}},  // an empty folder never shows while searching
    };
    for (const auto& k : cases) {
        auto folders = window::filter_sidebar(*c->state, k.search);
        EXPECT_EQ(shown(folders), k.expected) << "search \"" << k.search << '"';
        const bool searching = std::string_view(k.search).find_first_not_of(' ') != std::string_view::npos;
        for (const auto& f : folders) {
            EXPECT_EQ(f.relay_count, f.relays.size()) << f.path;
            if (searching) {
                EXPECT_EQ(f.label, f.path) << k.search;
                EXPECT_FALSE(f.collapsed) << k.search << ' ' << f.path;
            }
        }
    }
}

// Catches wrong labels, depths or collapsed flags of the unsearched tree.
TEST(SidebarFilter, LabelsDepthsAndCollapsed) {
    auto c = fixture_config();
    c->state->store.borrow_mut()->settings.collapsed_folders = {"Web/Prod/EU", "Leer", "Web/Pro"};
    auto folders = window::filter_sidebar(*c->state, "");
    EXPECT_EQ(shown(folders), whole_tree());
    struct Expected {
        const char* label;
        std::uint32_t depth;
        bool collapsed;
    } const expected[] = {{"Server", 0, false}, {"Web", 0, false},    {"Prod", 1, false}, {"EU", 2, true},
                          {"Staging", 1, false}, {"Leer", 0, true}, {"Datenbank", 0, false}};
    ASSERT_EQ(folders.size(), std::size(expected));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].label, expected[i].label);
        EXPECT_EQ(folders[i].depth, expected[i].depth) << folders[i].path;
        EXPECT_EQ(folders[i].collapsed, expected[i].collapsed) << folders[i].path;
    }
}

// Catches a subtitle that ignores inheritance or the default user, uses the
// wrong form without a user, or shows while the setting is off; and a folder
// user label that ignores its setting or the nearest configured ancestor.
TEST(SidebarFilter, SubtitlesAndFolderUsers) {
    struct Case {
        bool user_host;
        bool folder_user;
        const char* default_user;
        std::vector<std::pair<const char*, std::optional<std::string>>> subtitles;  // relay id → subtitle
        std::vector<std::pair<const char*, std::optional<std::string>>> folder_users;
    };
    const std::vector<Case> cases = {
        {true,
         true,
         "",
         {{"a1", shown_target("root", "10.0.0.1", 22)},
          {"a2", shown_target("", "nas.local", 5000)},
          {"w1", shown_target("deploy", "web01.example.org", 22)},
          {"w2", shown_target("admin", "shop.example.org", 2222)},
          {"p1", shown_target("deploy", "api.example.org", 22)},
          {"e1", shown_target("eu-ops", "10.1.0.5", 22)}},
         {{"Server", std::nullopt}, {"Web", "deploy"}, {"Web/Prod", "deploy"}, {"Web/Prod/EU", "eu-ops"}}},
        {true,
         true,
         " ops ",
         {{"a2", shown_target("ops", "nas.local", 5000)}, {"w1", shown_target("deploy", "web01.example.org", 22)}},
         {{"Server", "ops"}, {"Leer", "ops"}, {"Web", "deploy"}}},
        {false, false, "ops", {{"a1", std::nullopt}, {"w1", std::nullopt}}, {{"Server", std::nullopt}, {"Web", std::nullopt}}},
    };
    for (const auto& k : cases) {
        auto c = fixture_config();
        {
            auto store = c->state->store.borrow_mut();
            store->settings.show_user_host_in_sidebar = k.user_host;
            store->settings.show_folder_user_in_sidebar = k.folder_user;
            store->settings.default_user = k.default_user;
        }
        auto folders = window::filter_sidebar(*c->state, "");
        for (const auto& [id, subtitle] : k.subtitles) {
            const window::SidebarRelay* found = nullptr;
            for (const auto& f : folders)
                for (const auto& r : f.relays)
                    if (r.relay_id == id) found = &r;
            ASSERT_NE(found, nullptr) << id;
            EXPECT_EQ(found->subtitle, subtitle) << id << " default user \"" << k.default_user << '"';
        }
        for (const auto& [path, user] : k.folder_users) {
            auto it = std::ranges::find(folders, std::string(path), &window::SidebarFolder::path);
            ASSERT_NE(it, folders.end()) << path;
            EXPECT_EQ(it->folder_user, user) << path << " default user \"" << k.default_user << '"';
        }
    }
}

// Catches a tree whose sections, counts, indentation, placeholder row or
// escaped titles differ from the inventory, or a row part left hidden.
TEST(Sidebar, TreeFromTheInventory) {
    SidebarWindow o;
    EXPECT_EQ(headings(o.list()), shown_headings({{"Server", 3}, {"Web", 2}, {"Prod", 1}, {"EU", 1}, {"Staging", 1},
                                                   {"Leer", 0}, {"Datenbank", 1}}));
    struct Indent {
        const char* folder;
        int margin;
    } const indents[] = {{"Web", 0}, {"Web/Prod", 16}, {"Web/Prod/EU", 32}, {"Web/Staging", 16}};
    for (const auto& i : indents) {
        GtkWidget* button = o.named(std::string("folder-") + i.folder);
        ASSERT_NE(button, nullptr) << i.folder;
        EXPECT_EQ(gtk_widget_get_margin_start(section_of(button)), i.margin) << i.folder;
        EXPECT_EQ(indicator_of(button), "\u2212") << i.folder;
        EXPECT_STREQ(gtk_widget_get_tooltip_text(button), "Ordner auf-/zuklappen");
    }
    // The folder user label, inherited from "Web".
    GtkWidget* prod = o.named("folder-Web/Prod");
    EXPECT_NE(find_label(prod, "👤 " + bidi_isolate("deploy")), nullptr);
    EXPECT_EQ(find_label(o.named("folder-Server"), "👤 "), nullptr);

    GtkWidget* empty = o.named("empty-Leer");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(empty)), "Keine Relais");
    EXPECT_TRUE(gtk_widget_has_css_class(empty, "dim-label"));

    // The title is markup, escaped; the user sees the name as written.
    GtkWidget* shop = o.named("relay-w2");
    ASSERT_NE(shop, nullptr);
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(shop)), "Shop &lt;Test&gt; &amp; Co");
    EXPECT_NE(find_label(shop, "Shop <Test> & Co"), nullptr);
    EXPECT_FALSE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(shop)));
    GtkWidget* icon = find_widget(shop, [](GtkWidget* x) { return gtk_widget_has_css_class(x, "relais-icon"); });
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(icon, "icon-server"));
    GtkWidget* connect = find_widget(shop, [](GtkWidget* x) {
        return GTK_IS_BUTTON(x) && g_strcmp0(gtk_widget_get_tooltip_text(x), "Verbinden") == 0;
    });
    ASSERT_NE(connect, nullptr);
    // Their tooltips are set while hidden; they must come back.
    EXPECT_TRUE(gtk_widget_get_visible(connect));
    EXPECT_TRUE(gtk_widget_get_visible(icon));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(icon), "Relais / Server");
    EXPECT_TRUE(gtk_widget_get_visible(o.named("folder-Web")));
}

// Catches a subtitle shown as markup rather than as the text it is.
TEST(Sidebar, SubtitleIsEscaped) {
    auto c = fixture_config();
    {
        auto store = c->state->store.borrow_mut();
        store->settings.show_user_host_in_sidebar = true;
        store->folder_configs["Web"].user = "a&b<c";
    }
    SidebarWindow o(std::move(c));
    GtkWidget* row = o.named("relay-w1");
    ASSERT_NE(row, nullptr);
    // Unescaped, the label would fail to parse and show nothing.
    EXPECT_NE(find_label(row, shown_target("a&b<c", "web01.example.org", 22)), nullptr);
}

// Catches a fresh inventory shown without its one folder or placeholder.
TEST(Sidebar, OnlyTheDefaultFolder) {
    SidebarWindow o(fresh_config());
    EXPECT_EQ(headings(o.list()), shown_headings({{"Server", 0}}));
    EXPECT_NE(o.named("empty-Server"), nullptr);
}

// Catches collapsing that hides the header, keeps sub-folders, emits a state
// event, is not saved, or does not come back from settings.json.
TEST(Sidebar, CollapseHidesTheSubtreeAndPersists) {
    SidebarWindow o;
    int events = 0;
    app::subscribe(*o.config->state, [&events](app::StateEvent) { ++events; });

    g_signal_emit_by_name(o.named("folder-Web"), "clicked");
    GtkWidget* web = o.named("folder-Web");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(indicator_of(web), "+");
    EXPECT_FALSE(gtk_widget_get_visible(relay_list_of(web)));
    EXPECT_NE(o.named("relay-w1"), nullptr) << "a collapsed folder's rows are still built";
    EXPECT_EQ(headings(o.list()), shown_headings({{"Server", 3}, {"Web", 2}, {"Leer", 0}, {"Datenbank", 1}}));
    EXPECT_EQ(o.config->state->store.borrow()->settings.collapsed_folders, std::vector<std::string>{"Web"});
    EXPECT_TRUE(o.config->state->pending_save.borrow()->active());
    EXPECT_EQ(events, 0);

    // A nested folder collapses on its own; its parent stays open.
    g_signal_emit_by_name(o.named("folder-Web"), "clicked");
    g_signal_emit_by_name(o.named("folder-Web/Prod"), "clicked");
    EXPECT_EQ(headings(o.list()), shown_headings({{"Server", 3}, {"Web", 2}, {"Prod", 1}, {"Staging", 1}, {"Leer", 0},
                                                   {"Datenbank", 1}}));
    EXPECT_EQ(indicator_of(o.named("folder-Web")), "\u2212");
    EXPECT_EQ(indicator_of(o.named("folder-Web/Prod")), "+");

    // Written by the debounced save and read back by a new window.
    ASSERT_TRUE(run_until([&] { return !o.config->state->pending_save.borrow()->active(); }));
    auto reopened = store::open_store(config_paths_in(o.config->config_dir()));
    EXPECT_EQ(reopened.store.settings.collapsed_folders, std::vector<std::string>{"Web/Prod"});
    fill_inventory(reopened.store);
    auto c2 = std::make_unique<shell_test::Config>();
    c2->state = app::make_state(std::move(reopened.store), {});
    SidebarWindow second(std::move(c2));
    EXPECT_EQ(indicator_of(second.named("folder-Web/Prod")), "+");
    EXPECT_EQ(second.named("folder-Web/Prod/EU"), nullptr);
    EXPECT_EQ(events, 0);
}

// Catches a search that keeps indentation, folder menus or the short label,
// or does not come back to the tree when cleared.
TEST(Sidebar, SearchEntryFiltersTheTree) {
    SidebarWindow o;
    o.search("web");
    ASSERT_TRUE(run_until([&] { return headings(o.list()).size() == 5; }));
    EXPECT_EQ(headings(o.list()), shown_headings({{"Web", 2}, {"Web/Prod", 1}, {"Web/Prod/EU", 1},
                                                   {"Web/Staging", 1}, {"Datenbank", 1}}));
    for (GtkWidget* section : children(o.list())) {
        EXPECT_EQ(gtk_widget_get_margin_start(section), 0);
        // The relay rows keep their menus; the folder header has none.
        EXPECT_EQ(menu_button_in(gtk_widget_get_first_child(section)), nullptr);
    }
    EXPECT_FALSE(menu_of(o.named("relay-p1")).empty());

    o.search("   ");
    ASSERT_TRUE(run_until([&] { return headings(o.list()).size() == 7; }));
    EXPECT_EQ(gtk_widget_get_margin_start(section_of(o.named("folder-Web/Prod"))), 16);
    EXPECT_FALSE(menu_of(gtk_widget_get_first_child(section_of(o.named("folder-Web")))).empty());
}

// Catches row or folder menus with wrong labels, actions or targets, split
// texts that do not follow the settings, a "_" in a shortcut eaten as a
// mnemonic, or "()" after a split entry whose shortcut is empty.
TEST(Sidebar, RowAndFolderMenus) {
    SidebarWindow o;
    auto relay_menu = [](const std::string& id, const std::string& h, const std::string& v) {
        return std::vector<MenuEntry>{{"Im Terminal öffnen", "win.open-tab", id},
                                      {"Im horizontalen Split öffnen (" + h + ")", "win.open-split-h", id},
                                      {"Im vertikalen Split öffnen (" + v + ")", "win.open-split-v", id},
                                      {"Duplizieren", "win.duplicate", id},
                                      {"Bearbeiten", "win.edit", id},
                                      {"Löschen", "win.delete", id}};
    };
    EXPECT_EQ(menu_of(o.named("relay-w1")), relay_menu("w1", "Ctrl+%", "Ctrl+\""));
    EXPECT_EQ(menu_of(o.named("relay-e1")), relay_menu("e1", "Ctrl+%", "Ctrl+\""));
    EXPECT_EQ(menu_of(gtk_widget_get_parent(o.named("folder-Web/Prod"))),
              (std::vector<MenuEntry>{{"Unterordner anlegen", "win.folder-create", "Web/Prod"},
                                      {"Umbenennen", "win.folder-rename", "Web/Prod"},
                                      {"Löschen", "win.folder-delete", "Web/Prod"}}));

    app::update_settings(*o.config->state, [](Settings& s) {
        s.shortcut_split_h = "Ctrl+Alt+H";
        s.shortcut_split_v = "Ctrl+_";
    });
    EXPECT_EQ(menu_of(o.named("relay-w1")), relay_menu("w1", "Ctrl+Alt+H", "Ctrl+__"));
    // What the popover shows.
    GtkWidget* button = menu_button_in(o.named("relay-w1"));
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)))); }));
    GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
    ASSERT_NE(popover, nullptr);
    EXPECT_NE(find_label(popover, "Im vertikalen Split öffnen (Ctrl+_)"), nullptr);
    gtk_menu_button_popdown(GTK_MENU_BUTTON(button));

    // An empty shortcut text is no shortcut: no "()" after the label.
    app::update_settings(*o.config->state, [](Settings& s) {
        s.shortcut_split_h = "";
        s.shortcut_split_v = "";
    });
    const auto entries = menu_of(o.named("relay-w1"));
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1], (MenuEntry{"Im horizontalen Split öffnen", "win.open-split-h", "w1"}));
    EXPECT_EQ(entries[2], (MenuEntry{"Im vertikalen Split öffnen", "win.open-split-v", "w1"}));
}

// Catches rows a rebuild replaced that stay alive: a shown sidebar lets
// them go once the window has drawn the new rows, a hidden one (which draws
// nothing) at once, so rebuilds while it is hidden do not pile them up.
TEST(Sidebar, ReplacedRowsAreReleased) {
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        SidebarWindow o;
        if (!shown) gtk_widget_set_visible(GTK_WIDGET(o.sidebar()->root.get()), FALSE);
        shell_test::FinalizeWatch gone(o.named("relay-w1"));
        o.search("web");
        ASSERT_TRUE(run_until([&] { return headings(o.list()).size() == 5; }));
        EXPECT_NE(o.named("relay-w1"), nullptr);
        EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    }
}

// Catches a sidebar kept alive by its own handlers after the window closed.
TEST(Sidebar, ClosedWindowReleasesTheRows) {
    auto o = std::make_unique<SidebarWindow>();
    shell_test::FinalizeWatch row(o->named("relay-w1"));
    shell_test::FinalizeWatch list(o->list());
    std::weak_ptr<window::Sidebar> sidebar = o->sidebar();
    gtk_window_destroy(GTK_WINDOW(o->w->window));
    o->w.reset();
    EXPECT_TRUE(run_until([&] { return row.finalized() && list.finalized(); }));
    EXPECT_TRUE(sidebar.expired());
}

// Catches a "Verbinden" button that does not reach the window's connect
// path, or one whose stale row (relay deleted since the build) still opens.
TEST(Sidebar, ConnectButtonOpensTheRelay) {
    auto c = fixture_config();
    {
        auto store = c->state->store.borrow_mut();
        // Nothing listens on port 1: ssh ends at once, the tab stays.
        store->connections.push_back(relay("c1", "lokal", "Server", "127.0.0.1", 1, "nobody"));
    }
    SidebarWindow o(std::move(c));
    auto connect_button = [&](const char* row) {
        return find_widget(o.named(row), [](GtkWidget* x) {
            return GTK_IS_BUTTON(x) && g_strcmp0(gtk_widget_get_tooltip_text(x), "Verbinden") == 0;
        });
    };
    GtkWidget* stale = connect_button("relay-a2");
    ASSERT_NE(stale, nullptr);
    std::erase_if(o.config->state->store.borrow_mut()->connections, [](const Connection& r) { return r.id == "a2"; });
    g_signal_emit_by_name(stale, "clicked");
    EXPECT_TRUE(o.w->tabs.borrow()->empty());

    g_signal_emit_by_name(connect_button("relay-c1"), "clicked");
    ASSERT_TRUE(run_until([&] { return window::tab_showing_connection(o.w, "c1") != nullptr; }));
    EXPECT_EQ(o.w->tabs.borrow()->size(), 1u);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(o.w->stack.get()), "tabs");
}
