// The relay chooser over a shown main window: its rows, the search through
// the entry's own "search-changed", Enter and row activation, the ad-hoc
// target checked against the store's host rules, keyboard navigation
// through the list's own key bindings, and the popover's life.

#include "shell_support.hpp"
#include "support/net_support.hpp"

#include "ui/window/chooser.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/tabs.hpp"

#include "base/text.hpp"
#include "core/store/relays.hpp"

#include <optional>
#include <string>
#include <vector>

using shell_test::find_widget;
using shell_test::fresh_config;
using shell_test::relay;
using shell_test::run_until;
using window::chooser::AdhocTarget;
using window::chooser::ChooserPtr;

namespace {

void fill_inventory(Store& store) {
    store.folders = {"Server", "Web"};
    store.connections = {
        relay("r1", "gateway", "Server", "10.0.0.1", 22, "root"),
        relay("r2", "web01", "Web", "WEB01", 22, "root"),
        relay("r3", "webshop", "Web", "shop.example.org", 2222),
        relay("r4", "Ärzte", "Server", "praxis.local", 22),
    };
    store.settings.default_user = "";
}

struct ChooserWindow {
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;
    std::vector<std::string> chosen;
    std::vector<std::string> messages;
    int inventory_events = 0;

    explicit ChooserWindow(bool with_relays = true) {
        config = fresh_config();
        if (with_relays) fill_inventory(*config->state->store.borrow_mut());
        else config->state->store.borrow_mut()->connections.clear();
        w = window::build_main_window(shell_test::application(), config->state);
        app::subscribe_messages(*config->state, [this](const std::string& text) {
            messages.push_back(text);
            return true;
        });
        app::subscribe(*config->state, [this](app::StateEvent event) {
            if (event == app::StateEvent::InventoryChanged) ++inventory_events;
        });
        window::present_main_window(w, false);
        EXPECT_TRUE(run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }));
    }
    ~ChooserWindow() {
        if (w && w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
    ChooserWindow(const ChooserWindow&) = delete;
    ChooserWindow& operator=(const ChooserWindow&) = delete;

    Store& store() const { return *config->state->store.borrow_mut(); }

    ChooserPtr open() {
        window::chooser::show_server_chooser(w, [this](std::string id) { chosen.push_back(std::move(id)); });
        ChooserPtr c = w->chooser.get();
        EXPECT_TRUE(c);
        if (c) {
            EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(c->popover.get())); }));
        }
        return c;
    }
    // Types into the entry and waits for the entry's own delayed
    // "search-changed" to reach the chooser.
    static void type(const ChooserPtr& c, const char* text) {
        gtk_editable_set_text(GTK_EDITABLE(c->search.get()), text);
        EXPECT_TRUE(run_until([&] { return c->search_text == text; })) << text;
    }
    static void enter(const ChooserPtr& c) { g_signal_emit_by_name(c->search.get(), "activate"); }
    static bool is_open(const ChooserPtr& c) { return gtk_widget_get_visible(GTK_WIDGET(c->popover.get())); }
};

std::string title_of(GtkListBoxRow* row) {
    GtkWidget* label = find_widget(GTK_WIDGET(row), [](GtkWidget* x) {
        return GTK_IS_LABEL(x) && gtk_widget_has_css_class(x, "heading");
    });
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "?";
}

std::string subtitle_of(GtkListBoxRow* row) {
    GtkWidget* label = find_widget(GTK_WIDGET(row), [](GtkWidget* x) {
        return GTK_IS_LABEL(x) && gtk_widget_has_css_class(x, "caption");
    });
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "?";
}

bool row_shown(GtkListBoxRow* row) {
    return gtk_widget_get_visible(GTK_WIDGET(row)) && gtk_widget_get_child_visible(GTK_WIDGET(row));
}

// The relay rows the list shows, by id.
std::vector<std::string> shown_relays(const ChooserPtr& c) {
    std::vector<std::string> out;
    for (const auto& row : c->rows)
        if (!row.is_duplicate_row && row_shown(row.row.get())) out.push_back(*row.relay_id);
    return out;
}

GtkEventController* key_controller_of(GtkWidget* widget) {
    auto controllers = gobj::Ref<GListModel>::adopt(gtk_widget_observe_controllers(widget));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto item = gobj::Ref<GObject>::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_EVENT_CONTROLLER_KEY(item.get())) return GTK_EVENT_CONTROLLER(item.get());
    }
    return nullptr;
}

// A key pressed in the search entry, as its key controller receives it.
bool press_in_entry(const ChooserPtr& c, guint keyval) {
    GtkEventController* keys = key_controller_of(GTK_WIDGET(c->search.get()));
    EXPECT_NE(keys, nullptr);
    if (!keys) return false;
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys, "key-pressed", keyval, 0u, GdkModifierType(0), &handled);
    return handled;
}

// The arrow keys in the list, as its own key bindings emit them.
void arrow_in_list(const ChooserPtr& c, int count) {
    g_signal_emit_by_name(c->list.get(), "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, count, FALSE, FALSE);
}

// Whether the popover's chain of focus children passes through `widget`.
bool has_focus_within(const ChooserPtr& c, GtkWidget* widget) {
    for (GtkWidget* w = GTK_WIDGET(c->popover.get()); w; w = gtk_widget_get_focus_child(w))
        if (w == widget) return true;
    return false;
}

}  // namespace

// Catches each rule of the ad-hoc parser: prefixes, white space, the user
// split, brackets, port range and sign, host characters and ends, and the
// bare word that must stay a search.
TEST(ChooserAdhoc, ParseTable) {
    struct Case {
        const char* text;
        std::optional<AdhocTarget> expected;
    };
    auto t = [](const char* user, const char* host, std::uint16_t port) {
        return std::optional<AdhocTarget>(AdhocTarget{user, host, port});
    };
    const Case cases[] = {
        {"ssh://root@web01:2222", t("root", "web01", 2222)},
        {"ssh root@web01", t("root", "web01", 22)},
        {"  ssh   root@web01  ", t("root", "web01", 22)},
        {"SSH root@web01", std::nullopt},  // the prefix is case-sensitive, the blank then refuses
        {"ssh://", std::nullopt},
        {"ssh ", std::nullopt},
        {"10.0.0.5:22", t("", "10.0.0.5", 22)},
        {"10.0.0.5", t("", "10.0.0.5", 22)},
        {"[fe80::1]:2200", t("", "fe80::1", 2200)},
        {"[fe80::1]", t("", "fe80::1", 22)},
        {"root@[fe80::1]", t("root", "fe80::1", 22)},
        {"[fe80::1", std::nullopt},
        {"[fe80::1]x", std::nullopt},
        {"fe80::1", std::nullopt},
        {"web01:0", std::nullopt},
        {"web01:65535", t("", "web01", 65535)},
        {"web01:65536", std::nullopt},
        {"web01:99999999999999999999", std::nullopt},
        {"web01:-22", std::nullopt},
        {"web01:+22", t("", "web01", 22)},
        {"web01:+", std::nullopt},
        {"web01:", std::nullopt},
        {":22", std::nullopt},
        {"web01:22:1", std::nullopt},
        {"a b", std::nullopt},
        {"a\u00a0b.de", std::nullopt},
        {"@web01", std::nullopt},
        {"root@", std::nullopt},
        {"a@b@c", std::nullopt},
        {".10.0.0.5", std::nullopt},
        {"10.0.0.5.", std::nullopt},
        {"-web01", std::nullopt},
        {"web/01:22", std::nullopt},
        {"w\u00f601:22", t("", "w\u00f601", 22)},
        {"db_1:22", t("", "db_1", 22)},
        {"web", std::nullopt},
        {"web01", std::nullopt},
        {"root@web01", t("root", "web01", 22)},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& k : cases) {
        auto got = window::chooser::parse_adhoc_target(k.text);
        ASSERT_EQ(got.has_value(), k.expected.has_value()) << "'" << k.text << "'";
        if (!got) continue;
        EXPECT_EQ(got->user, k.expected->user) << k.text;
        EXPECT_EQ(got->host, k.expected->host) << k.text;
        EXPECT_EQ(got->port, k.expected->port) << k.text;
    }
}

// Catches rows out of store order, wrong titles or target texts (the user
// part only with a user of its own), a visible ad-hoc row at the start, no
// selection on the duplicate row, the focus elsewhere than in the entry,
// and a popover that points elsewhere.
TEST(Chooser, FreshChooserRows) {
    ChooserWindow o;
    auto c = o.open();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->rows.size(), 5u);
    EXPECT_TRUE(c->rows[0].is_duplicate_row);
    EXPECT_EQ(c->rows[0].relay_id, std::optional<std::string>("r1"));
    EXPECT_EQ(title_of(c->rows[0].row.get()), "Gleiches Relais: " + bidi_isolate("gateway"));
    EXPECT_EQ(subtitle_of(c->rows[0].row.get()),
              "Enter drücken für neuen Tab (" + bidi_isolate("root") + "@" + bidi_isolate("10.0.0.1") + ":22)");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(c->rows[0].row.get()), "server-chooser-duplicate-row"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"gateway", bidi_isolate("root") + "@" + bidi_isolate("10.0.0.1") + ":22 • " + bidi_isolate("Server")},
        {"web01", bidi_isolate("root") + "@" + bidi_isolate("WEB01") + ":22 • " + bidi_isolate("Web")},
        {"webshop", bidi_isolate("shop.example.org") + ":2222 • " + bidi_isolate("Web")},
        {"Ärzte", bidi_isolate("praxis.local") + ":22 • " + bidi_isolate("Server")},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(title_of(c->rows[i + 1].row.get()), expected[i].first);
        EXPECT_EQ(subtitle_of(c->rows[i + 1].row.get()), expected[i].second);
        EXPECT_FALSE(c->rows[i + 1].is_duplicate_row);
    }
    EXPECT_EQ(c->rows[4].search_key, "ärzte praxis.local  server");
    EXPECT_FALSE(row_shown(c->adhoc_row.get()));
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(c->adhoc_row.get()), "server-chooser-adhoc-row"));
    EXPECT_EQ(gtk_list_box_get_selected_row(c->list.get()), c->rows[0].row.get());
    EXPECT_TRUE(has_focus_within(c, GTK_WIDGET(c->search.get())));

    GtkWidget* overlay = GTK_WIDGET(o.w->tab_overlay.get());
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(c->popover.get())), overlay);
    GdkRectangle point{};
    ASSERT_TRUE(gtk_popover_get_pointing_to(c->popover.get(), &point));
    EXPECT_EQ(point.x, std::max(gtk_widget_get_width(overlay), 800) / 2);
    EXPECT_EQ(point.y, std::max(gtk_widget_get_height(overlay), 600) / 6);
    EXPECT_EQ(gtk_popover_get_position(c->popover.get()), GTK_POS_BOTTOM);
}

// Catches a point taken from a narrow tab area as it is (the popover would
// hang off the window's left part).
TEST(Chooser, NarrowTabAreaStillPointsAt400) {
    ChooserWindow o;
    // Narrower than 800 but wide enough that the point stays on the screen.
    gtk_paned_set_position(o.w->sidebar_paned.get(), 560);
    ASSERT_TRUE(run_until([&] {
        shell_test::run_frames(GTK_WIDGET(o.w->window), 1);
        int width = gtk_widget_get_width(GTK_WIDGET(o.w->tab_overlay.get()));
        return width > 0 && width < 800;
    }));
    auto c = o.open();
    ASSERT_TRUE(c);
    GdkRectangle point{};
    ASSERT_TRUE(gtk_popover_get_pointing_to(c->popover.get(), &point));
    EXPECT_EQ(point.x, 400);
}

// Catches a chooser without relays that offers a relay, or an Enter on its
// one row that opens something or leaves the popover up.
TEST(Chooser, NoRelaysOnlyCloses) {
    ChooserWindow o(false);
    auto c = o.open();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->rows.size(), 1u);
    EXPECT_EQ(c->rows[0].relay_id, std::nullopt);
    EXPECT_EQ(title_of(c->rows[0].row.get()), "Neuer Tab");
    EXPECT_EQ(subtitle_of(c->rows[0].row.get()), "Standard");
    ChooserWindow::enter(c);
    EXPECT_FALSE(ChooserWindow::is_open(c));
    EXPECT_TRUE(o.chosen.empty());
    EXPECT_TRUE(run_until([&] { return !o.w->chooser.get(); }));
}

// Catches a search that misses one of the four fields, lower-cases only
// ASCII, searches the port, ignores surrounding blanks wrongly, or hides the
// duplicate row.
TEST(Chooser, SearchTable) {
    ChooserWindow o;
    auto c = o.open();
    ASSERT_TRUE(c);
    struct Case {
        const char* text;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"web", {"r2", "r3"}},
        {"  WEB01 ", {"r2"}},
        {"root", {"r1", "r2"}},
        {"server", {"r1", "r4"}},  // folder
        {"example", {"r3"}},       // host
        {"ärzte", {"r4"}},
        {"ÄRZTE", {"r4"}},
        {"2222", {}},  // the port is not searched
        {"xyz", {}},
        {"", {"r1", "r2", "r3", "r4"}},
    };
    for (const auto& k : cases) {
        ChooserWindow::type(c, k.text);
        EXPECT_EQ(shown_relays(c), k.shown) << k.text;
        EXPECT_EQ(window::chooser::matching_relay_ids(*c), k.shown) << k.text;
        EXPECT_TRUE(row_shown(c->rows[0].row.get())) << k.text;
    }
}

// Catches a wrong ad-hoc title form, an ad-hoc row left visible after the
// text stops being a target, and the selection moved to it without "@" or
// ":" in the text (or kept on the old row with one).
TEST(Chooser, AdhocRowFollowsTheText) {
    ChooserWindow o;
    auto c = o.open();
    ASSERT_TRUE(c);
    struct Case {
        const char* text;
        std::optional<std::string> title;  // none: hidden
        bool selected;
    };
    const std::string shown = "Direkt verbinden mit ";
    const Case cases[] = {
        {"ssh://root@web01:2222", shown + bidi_isolate("root") + "@" + bidi_isolate("web01") + ":2222", true},
        {"ssh root@web01", shown + bidi_isolate("root") + "@" + bidi_isolate("web01"), true},
        {"10.0.0.5:22", shown + bidi_isolate("10.0.0.5"), true},
        {"[fe80::1]:2200", shown + bidi_isolate("fe80::1") + ":2200", true},
        {"root@", std::nullopt, false},
        {"web", std::nullopt, false},
        {"10.0.0.5", shown + bidi_isolate("10.0.0.5"), false},
    };
    for (const auto& k : cases) {
        gtk_list_box_select_row(c->list.get(), c->rows[0].row.get());
        ChooserWindow::type(c, k.text);
        EXPECT_EQ(row_shown(c->adhoc_row.get()), k.title.has_value()) << k.text;
        if (k.title) {
            EXPECT_EQ(gtk_label_get_text(c->adhoc_title.get()), *k.title) << k.text;
        }
        EXPECT_EQ(gtk_list_box_get_selected_row(c->list.get()) == c->adhoc_row.get(), k.selected) << k.text;
    }
}

// Catches the order of Enter's steps: a match preferred over a target typed
// with "@" or ":", a stored relay not reused for a target (host case, the
// default user, an empty relay user), a relay created with the wrong name,
// folder or fields, a failed save that closes the popover or shows no
// message, and a bare word without matches that does anything.
TEST(Chooser, EnterTable) {
    struct Case {
        const char* name;
        const char* default_user;
        const char* text;
        std::optional<std::string> chosen;  // "new": the created relay
        std::optional<Connection> created;  // fields checked: name, group, host, port, user
        std::vector<std::string> messages;
    };
    auto made = [](const char* name, const char* host, std::uint16_t port, const char* user) {
        return std::optional<Connection>(relay("", name, "Server", host, port, user));
    };
    const std::vector<Case> cases = {
        {"empty entry opens the selected row", "", "", "r1", std::nullopt, {}},
        {"bare word opens the first match", "", "web", "r2", std::nullopt, {}},
        {"bare word without a match does nothing", "", "nirgends", std::nullopt, std::nullopt, {}},
        {"a match wins over a target without @ or :", "", "shop.example", "r3", std::nullopt, {}},
        {"existing relay found ignoring host case", "", "root@web01", "r2", std::nullopt, {}},
        {"target with : makes a relay", "", "10.0.0.5:22", "new", made("10.0.0.5", "10.0.0.5", 22, ""), {}},
        {"target with user and port", "", "ssh://admin@neu.example:2200", "new",
         made("admin@neu.example:2200", "neu.example", 2200, "admin"), {}},
        {"no user finds the default user's relay", "root", "web01:22", "r2", std::nullopt, {}},
        {"no user finds a relay without user", "", "praxis.local:22", "r4", std::nullopt, {}},
        {"no user finds a relay without user also with a default user", "root", "praxis.local:22", "r4", std::nullopt,
         {}},
        {"a user never finds a relay without user", "", "root@praxis.local", "new",
         made("root@praxis.local", "praxis.local", 22, "root"), {}},
        {"the store refuses a host the parser accepts", "", "w\u00f601:22", std::nullopt, std::nullopt,
         {"Verbindung konnte nicht angelegt werden: Ungültiger Host: " + bidi_isolate("w\u00f601")}},
        {"an incomplete user target does nothing", "", "root@", std::nullopt, std::nullopt, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ChooserWindow o;
        o.store().settings.default_user = k.default_user;
        auto c = o.open();
        ASSERT_TRUE(c);
        if (*k.text) ChooserWindow::type(c, k.text);
        const std::size_t before = o.store().connections.size();
        ChooserWindow::enter(c);

        EXPECT_EQ(ChooserWindow::is_open(c), !k.chosen.has_value());
        const auto& relays = o.store().connections;
        if (k.created) {
            ASSERT_EQ(relays.size(), before + 1);
            const Connection& added = relays.back();
            EXPECT_EQ(added.name, k.created->name);
            EXPECT_EQ(added.group, k.created->group);
            EXPECT_EQ(added.host, k.created->host);
            EXPECT_EQ(added.port, k.created->port);
            EXPECT_EQ(added.user, k.created->user);
            EXPECT_EQ(added.icon, "server");
            EXPECT_EQ(o.chosen, std::vector<std::string>{added.id});
            EXPECT_EQ(o.inventory_events, 1);
        } else {
            EXPECT_EQ(relays.size(), before);
            EXPECT_EQ(o.chosen, k.chosen ? std::vector<std::string>{*k.chosen} : std::vector<std::string>{});
            EXPECT_EQ(o.inventory_events, 0);
        }
        EXPECT_EQ(o.messages, k.messages);
    }
}


// Catches rows that the keyboard cannot reach from the entry (Down there
// went to the list's scroller, GTK 4.8), Down landing on a row the search
// hides, no way back up to the entry, a row activation that opens the
// wrong relay, and an Escape that the entry swallows without closing.
TEST(Chooser, KeyboardNavigation) {
    ChooserWindow o;
    auto c = o.open();
    ASSERT_TRUE(c);
    // The emissions below pass the 4.8 parameters of "move-cursor".
    GSignalQuery query;
    g_signal_query(g_signal_lookup("move-cursor", GTK_TYPE_LIST_BOX), &query);
    ASSERT_EQ(query.n_params, 4u);
    GtkWidget* list = GTK_WIDGET(c->list.get());
    EXPECT_FALSE(press_in_entry(c, GDK_KEY_Up));
    EXPECT_TRUE(press_in_entry(c, GDK_KEY_Down));
    EXPECT_TRUE(has_focus_within(c, GTK_WIDGET(c->rows[0].row.get())));
    arrow_in_list(c, 2);
    EXPECT_EQ(gtk_list_box_get_selected_row(c->list.get()), c->rows[2].row.get());
    arrow_in_list(c, -1);
    arrow_in_list(c, -1);
    EXPECT_EQ(gtk_list_box_get_selected_row(c->list.get()), c->rows[0].row.get());
    arrow_in_list(c, -1);  // past the top row
    EXPECT_TRUE(has_focus_within(c, GTK_WIDGET(c->search.get())));
    EXPECT_TRUE(press_in_entry(c, GDK_KEY_Down));
    arrow_in_list(c, 1);
    g_signal_emit_by_name(list, "activate-cursor-row");
    EXPECT_EQ(o.chosen, std::vector<std::string>{"r1"});
    EXPECT_FALSE(ChooserWindow::is_open(c));

    // The selected row hidden by the search: Down lands on the first shown
    // row, the duplicate row.
    o.chosen.clear();
    c = o.open();
    ASSERT_TRUE(c);
    gtk_list_box_select_row(c->list.get(), c->rows[1].row.get());
    ChooserWindow::type(c, "shop");
    EXPECT_TRUE(press_in_entry(c, GDK_KEY_Down));
    EXPECT_TRUE(has_focus_within(c, GTK_WIDGET(c->rows[0].row.get())));
    arrow_in_list(c, 1);
    EXPECT_EQ(gtk_list_box_get_selected_row(c->list.get()), c->rows[3].row.get());

    // Enter in the entry with nothing typed opens the selected row.
    gtk_editable_set_text(GTK_EDITABLE(c->search.get()), "");
    ChooserWindow::enter(c);
    EXPECT_EQ(o.chosen, std::vector<std::string>{"r3"});

    // Escape closes without choosing.
    o.chosen.clear();
    c = o.open();
    ASSERT_TRUE(c);
    g_signal_emit_by_name(c->search.get(), "stop-search");
    EXPECT_FALSE(ChooserWindow::is_open(c));
    EXPECT_TRUE(o.chosen.empty());

    // The ad-hoc row activated as a row.
    c = o.open();
    ASSERT_TRUE(c);
    ChooserWindow::type(c, "neu.example:2201");
    g_signal_emit_by_name(c->list.get(), "row-activated", c->adhoc_row.get());
    ASSERT_EQ(o.chosen.size(), 1u);
    const Connection* added = store::connection_by_id(o.store(), o.chosen[0]);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->name, "neu.example:2201");
}

// Catches a second chooser beside the first (two popovers), the first one's
// callback run, and a closed chooser or popover kept alive (each close would
// leak a popover with every row).
TEST(Chooser, ReplacedAndClosedChoosersGo) {
    ChooserWindow o;
    auto first = o.open();
    ASSERT_TRUE(first);
    shell_test::FinalizeWatch first_popover(first->popover.get());
    std::weak_ptr<window::chooser::ServerChooser> first_weak = first;
    first.reset();

    auto second = o.open();
    ASSERT_TRUE(second);
    EXPECT_EQ(o.w->chooser.get(), second);
    EXPECT_TRUE(run_until([&] { return first_popover.finalized(); }));
    EXPECT_TRUE(first_weak.expired());
    EXPECT_TRUE(ChooserWindow::is_open(second));
    EXPECT_TRUE(o.chosen.empty());

    gobj::WeakRef<GtkPopover> second_popover(second->popover.get());
    std::weak_ptr<window::chooser::ServerChooser> second_weak = second;
    window::chooser::choose(second, "r4");
    EXPECT_EQ(o.chosen, std::vector<std::string>{"r4"});
    EXPECT_FALSE(o.w->chooser.get());
    second.reset();
    // What is ours to let go: the chooser record with its references, and the
    // popover's place in the window. GTK 4.8 at times keeps one reference of
    // its own to a popover closed right after it was shown (seen under load,
    // with nothing of ours holding it), so its finalization is not awaited.
    EXPECT_TRUE(run_until([&] {
        auto popover = second_popover.lock();
        return second_weak.expired() && (!popover || !gtk_widget_get_parent(GTK_WIDGET(popover.get())));
    }));
}

// Catches a duplicate row that ignores the selected tab's focused pane, and
// the close hook not giving the focus back to that pane's terminal.
TEST(Chooser, DuplicateRowOffersTheFocusedPane) {
    net_test::SilentListener listener;
    ChooserWindow o;
    o.store().connections.push_back(relay("lokal", "lokal", "Server", "127.0.0.1", listener.port()));
    window::open_connection_in_new_tab(o.w, "lokal");
    ASSERT_EQ(o.w->tabs.get().size(), 1u);
    auto pane = o.w->tabs.get()[0]->panes.borrow()->front().second;

    auto c = o.open();
    ASSERT_TRUE(c);
    EXPECT_EQ(title_of(c->rows[0].row.get()), "Gleiches Relais: " + bidi_isolate("lokal"));
    EXPECT_EQ(subtitle_of(c->rows[0].row.get()),
              "Enter drücken für neuen Tab (" + bidi_isolate("127.0.0.1") + ":" + std::to_string(listener.port()) +
                  ")");
    ChooserWindow::enter(c);
    EXPECT_EQ(o.chosen, std::vector<std::string>{"lokal"});
    EXPECT_TRUE(run_until([&] { return gtk_widget_has_focus(GTK_WIDGET(pane->terminal.get())); }));
}

