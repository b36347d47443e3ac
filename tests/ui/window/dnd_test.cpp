// Drag and drop of relays and folders through the sidebar rows' own drag
// sources and drop targets in a shown main window, the vault-locked move,
// and the relay delete question.

#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/gtypes.hpp"
#include "ui/window/dnd.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"

#include "base/text.hpp"
#include "core/store/relays.hpp"

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using shell_test::find_by_name;
using shell_test::find_label;
using shell_test::fresh_config;
using shell_test::relay;
using shell_test::run_until;
using window::DndItem;
using window::DropZone;

namespace {

// Folders two levels deep, an empty folder, and relays in four of them.
void fill_inventory(Store& store) {
    store.folders = {"Server", "A", "A/B", "A/C", "C", "Leer"};
    store.connections = {
        relay("s1", "eins", "Server", "10.0.0.1", 22),
        relay("s2", "zwei", "Server", "10.0.0.2", 22),
        relay("a1", "alpha", "A", "10.0.1.1", 22),
        relay("b1", "beta", "A/B", "10.0.2.1", 22),
        relay("c1", "gamma", "C", "10.0.3.1", 22),
    };
    store.folder_configs.clear();
    store.settings.collapsed_folders.clear();
}

// Relays as "id:folder" in list order.
std::vector<std::string> relay_places(const Store& store) {
    std::vector<std::string> out;
    for (const auto& c : store.connections) out.push_back(c.id + ":" + c.group);
    return out;
}

GtkDropTarget* drop_target_of(GtkWidget* row) {
    auto controllers = gobj::Ref<GListModel>::adopt(gtk_widget_observe_controllers(row));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto item = gobj::Ref<GObject>::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_DROP_TARGET(item.get())) return GTK_DROP_TARGET(item.get());
    }
    return nullptr;
}

GtkDragSource* drag_source_of(GtkWidget* row) {
    auto controllers = gobj::Ref<GListModel>::adopt(gtk_widget_observe_controllers(row));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto item = gobj::Ref<GObject>::adopt(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_DRAG_SOURCE(item.get())) return GTK_DRAG_SOURCE(item.get());
    }
    return nullptr;
}

// What the drop target's "drop" answers for a string value at height y.
bool drop_on(GtkWidget* row, const char* payload, double y) {
    GtkDropTarget* target = drop_target_of(row);
    EXPECT_NE(target, nullptr);
    if (!target) return false;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, payload);
    gboolean accepted = FALSE;
    g_signal_emit_by_name(target, "drop", &value, 4.0, y, &accepted);
    g_value_unset(&value);
    return accepted;
}

std::vector<std::string> zone_classes(GtkWidget* row) {
    std::vector<std::string> out;
    for (const char* cls : {"dnd-drop-above", "dnd-drop-into", "dnd-drop-below"})
        if (gtk_widget_has_css_class(row, cls)) out.push_back(cls);
    return out;
}

struct DndWindow {
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;
    std::vector<std::string> messages;
    int inventory_events = 0;
    bool inside_drop = false;
    bool event_during_drop = false;

    DndWindow() {
        config = fresh_config();
        fill_inventory(*config->state->store.borrow_mut());
        w = window::build_main_window(shell_test::application(), config->state);
        app::subscribe_messages(*config->state, [this](const std::string& text) {
            messages.push_back(text);
            return true;
        });
        app::subscribe(*config->state, [this](app::StateEvent event) {
            if (event != app::StateEvent::InventoryChanged) return;
            ++inventory_events;
            if (inside_drop) event_during_drop = true;
        });
        window::present_main_window(w, false);
        EXPECT_TRUE(run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }));
    }
    ~DndWindow() {
        if (w && w->phase != window::WindowPhase::Destroyed) gtk_window_destroy(GTK_WINDOW(w->window));
    }
    DndWindow(const DndWindow&) = delete;
    DndWindow& operator=(const DndWindow&) = delete;

    app::AppState& state() const { return *config->state; }
    // Back to the fixture inventory, rows rebuilt and laid out.
    void reset() {
        fill_inventory(*state().store.borrow_mut());
        app::emit_state_event(state(), app::StateEvent::InventoryChanged);
        messages.clear();
        inventory_events = 0;
        event_during_drop = false;
        shell_test::run_frames(GTK_WIDGET(w->window));
    }
    GtkWidget* row(const std::string& name) const {
        return find_by_name(GTK_WIDGET(w->sidebar.get()->list.get()), name.c_str());
    }
    // Drops on the named row at `fraction` of its height plus `offset` pixels.
    bool drop(const std::string& payload, const std::string& row_name, double fraction, double offset = 0) {
        GtkWidget* r = row(row_name);
        EXPECT_NE(r, nullptr) << row_name;
        if (!r) return false;
        EXPECT_GT(gtk_widget_get_height(r), 4) << row_name;
        const double y = gtk_widget_get_height(r) * fraction + offset;
        inside_drop = true;
        bool accepted = drop_on(r, payload.c_str(), y);
        inside_drop = false;
        return accepted;
    }
    std::vector<std::string> folders() const { return state().store.borrow()->folders; }
    std::vector<std::string> places() const { return relay_places(*state().store.borrow()); }
};

}  // namespace

// Catches a payload prefix accepted without a text after it, a wrong prefix
// accepted, or the kinds swapped.
TEST(DndPayload, ParseTable) {
    struct Case {
        const char* payload;
        std::optional<DndItem::Kind> kind;
        const char* text;
    };
    const Case cases[] = {
        {"relais:r1", DndItem::Kind::Relay, "r1"},
        {"folder:A/B", DndItem::Kind::Folder, "A/B"},
        {"folder:A B", DndItem::Kind::Folder, "A B"},
        {"relais:", std::nullopt, ""},
        {"folder:", std::nullopt, ""},
        {"Relais:r1", std::nullopt, ""},
        {"relay:r1", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"r1", std::nullopt, ""},
    };
    for (const auto& k : cases) {
        auto got = window::parse_dnd_payload(k.payload);
        ASSERT_EQ(got.has_value(), k.kind.has_value()) << k.payload;
        if (!got) continue;
        EXPECT_EQ(got->kind, *k.kind) << k.payload;
        EXPECT_EQ(got->text, k.text) << k.payload;
    }
}

// Catches a relay dropped on itself, a folder into its own subtree (also
// through a path that only shares a prefix), a folder on a placeholder, or
// an invalid payload being accepted.
TEST(DndPayload, CanDropTable) {
    using K = DndItem::Kind;
    struct Case {
        const char* payload;
        DndItem target;
        bool expected;
    };
    const Case cases[] = {
        {"relais:r1", {K::Relay, "r2"}, true},
        {"relais:r1", {K::Relay, "r1"}, false},
        {"relais:r1", {K::Folder, "A"}, true},
        {"relais:r1", {K::Placeholder, "Leer"}, true},
        {"folder:A", {K::Relay, "r1"}, true},
        {"folder:A", {K::Folder, "A"}, false},
        {"folder:A", {K::Folder, "A/B"}, false},
        {"folder:A", {K::Folder, "AB"}, true},
        {"folder:A/B", {K::Folder, "A"}, true},
        {"folder:A", {K::Placeholder, "Leer"}, false},
        {"relais:", {K::Folder, "A"}, false},
        {"quatsch", {K::Folder, "A"}, false},
    };
    for (const auto& k : cases) EXPECT_EQ(window::can_drop(k.payload, k.target), k.expected) << k.payload << " → " << k.target.text;
}

// Catches wrong zone thresholds (the boundary pixel on the wrong side), a
// folder zone used while a relay is dragged, two zone classes on one row,
// feedback offered for a refused drop, and classes left after "leave".
TEST(DndFeedback, ZonesFollowThePointer) {
    DndWindow o;
    o.reset();
    GtkWidget* relay_row = o.row("relay-s1");
    GtkWidget* folder_row = o.row("folder-C");
    ASSERT_NE(relay_row, nullptr);
    ASSERT_NE(folder_row, nullptr);
    const double rh = gtk_widget_get_height(relay_row);
    const double fh = gtk_widget_get_height(folder_row);
    const DndItem relay_item{DndItem::Kind::Relay, "s1"};
    const DndItem folder_item{DndItem::Kind::Folder, "C"};

    struct Case {
        GtkWidget* row;
        DndItem item;
        const char* payload;
        double y;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {relay_row, relay_item, "relais:s2", rh * 0.5 - 0.5, "dnd-drop-above"},
        {relay_row, relay_item, "relais:s2", rh * 0.5, "dnd-drop-below"},
        {relay_row, relay_item, "folder:A", 0, "dnd-drop-above"},
        {relay_row, relay_item, "relais:s1", rh * 0.75, nullptr},
        {folder_row, folder_item, "folder:A", fh * 0.25 - 0.5, "dnd-drop-above"},
        {folder_row, folder_item, "folder:A", fh * 0.25, "dnd-drop-into"},
        {folder_row, folder_item, "folder:A", fh * 0.75 - 0.5, "dnd-drop-into"},
        {folder_row, folder_item, "folder:A", fh * 0.75, "dnd-drop-below"},
        {folder_row, folder_item, "relais:s1", 0, "dnd-drop-into"},
        {folder_row, folder_item, "relais:s1", fh - 1, "dnd-drop-into"},
        {folder_row, folder_item, "folder:C", fh * 0.5, nullptr},
        {folder_row, folder_item, "", fh * 0.5, nullptr},
    };
    for (const auto& k : cases) {
        GdkDragAction action = window::on_drop_feedback(k.row, k.payload, k.item, k.y);
        std::vector<std::string> expected;
        if (k.expected) expected.push_back(k.expected);
        EXPECT_EQ(zone_classes(k.row), expected) << k.payload << " y=" << k.y;
        EXPECT_EQ(action, k.expected ? GDK_ACTION_MOVE : GdkDragAction(0)) << k.payload << " y=" << k.y;
    }

    window::on_drop_feedback(folder_row, "folder:A", folder_item, fh * 0.5);
    g_signal_emit_by_name(drop_target_of(folder_row), "leave");
    EXPECT_TRUE(zone_classes(folder_row).empty());
}

// Catches a division by a zero height (an unlaid row), which would put every
// drop on one side.
TEST(DndFeedback, UnlaidRowCountsAsOnePixel) {
    auto row = gobj::own<GtkWidget>(gtk_list_box_row_new());
    ASSERT_EQ(gtk_widget_get_height(row.get()), 0);
    const DndItem item{DndItem::Kind::Relay, "s1"};
    window::on_drop_feedback(row.get(), "relais:s2", item, 0.49);
    EXPECT_TRUE(gtk_widget_has_css_class(row.get(), "dnd-drop-above"));
    window::on_drop_feedback(row.get(), "relais:s2", item, 0.5);
    EXPECT_TRUE(gtk_widget_has_css_class(row.get(), "dnd-drop-below"));
    EXPECT_FALSE(gtk_widget_has_css_class(row.get(), "dnd-drop-above"));
}

// Catches a drag source that offers another payload than "relais:{id}" or
// "folder:{path}", a placeholder that can be dragged, or a source row that
// keeps looking dragged after the drag.
TEST(DndSource, RowsOfferTheirPayload) {
    DndWindow o;
    o.reset();
    struct Case {
        const char* row;
        const char* payload;  // null: no drag source
    };
    const Case cases[] = {{"relay-b1", "relais:b1"}, {"folder-A/B", "folder:A/B"}, {"empty-Leer", nullptr}};
    for (const auto& k : cases) {
        GtkWidget* row = o.row(k.row);
        ASSERT_NE(row, nullptr) << k.row;
        EXPECT_NE(drop_target_of(row), nullptr) << k.row;
        GtkDragSource* source = drag_source_of(row);
        if (!k.payload) {
            EXPECT_EQ(source, nullptr) << k.row;
            continue;
        }
        ASSERT_NE(source, nullptr) << k.row;
        GdkContentProvider* raw = nullptr;
        g_signal_emit_by_name(source, "prepare", 1.0, 1.0, &raw);
        auto provider = gobj::Ref<GdkContentProvider>::adopt(raw);
        ASSERT_TRUE(provider) << k.row;
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        EXPECT_TRUE(gdk_content_provider_get_value(provider.get(), &value, nullptr)) << k.row;
        EXPECT_STREQ(g_value_get_string(&value), k.payload);
        g_value_unset(&value);

        g_signal_emit_by_name(source, "drag-begin", nullptr);
        EXPECT_TRUE(gtk_widget_has_css_class(row, "dnd-dragging")) << k.row;
        g_signal_emit_by_name(source, "drag-end", nullptr, FALSE);
        EXPECT_FALSE(gtk_widget_has_css_class(row, "dnd-dragging")) << k.row;
    }
}

// Catches each store operation wired to the wrong target kind or position,
// a refused drop that changes something or reports, a missing or needless
// "moved to" message, and the inventory event emitted while the drop
// handler still runs (the rebuild would destroy the row under it).
TEST(DndDrop, MovesThroughTheSidebarRows) {
    DndWindow o;
    const std::vector<std::string> fixture_folders = {"Server", "A", "A/B", "A/C", "C", "Leer"};
    const std::vector<std::string> fixture_places = {"s1:Server", "s2:Server", "a1:A", "b1:A/B", "c1:C"};
    struct Case {
        const char* name;
        const char* payload;
        const char* row;
        double fraction;
        double offset;
        bool accepted;
        std::vector<std::string> folders;  // empty: unchanged
        std::vector<std::string> places;   // empty: unchanged
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"relay above relay", "relais:s2", "relay-s1", 0.5, -0.5, true, {},
         {"s2:Server", "s1:Server", "a1:A", "b1:A/B", "c1:C"}, {}},
        {"relay below relay", "relais:s1", "relay-s2", 0.5, 0, true, {},
         {"s2:Server", "s1:Server", "a1:A", "b1:A/B", "c1:C"}, {}},
        {"relay below a relay of another folder", "relais:s1", "relay-c1", 0.9, 0, true, {},
         {"s2:Server", "a1:A", "b1:A/B", "c1:C", "s1:C"}, {}},
        {"relay into folder goes first", "relais:s1", "folder-C", 0.1, 0, true, {},
         {"s2:Server", "a1:A", "b1:A/B", "s1:C", "c1:C"}, {}},
        {"relay on an empty folder's row", "relais:s1", "empty-Leer", 0.5, 0, true, {},
         {"s2:Server", "a1:A", "b1:A/B", "c1:C", "s1:Leer"}, {}},
        {"relay on itself", "relais:s1", "relay-s1", 0.75, 0, false, {}, {}, {}},
        {"folder into folder", "folder:A/B", "folder-C", 0.5, 0, true, {"Server", "A", "A/C", "C", "C/B", "Leer"},
         {"s1:Server", "s2:Server", "a1:A", "b1:C/B", "c1:C"},
         {"Ordner verschoben nach „" + bidi_isolate("C/B") + "“"}},
        {"folder above its sibling", "folder:A/C", "folder-A/B", 0.25, -0.5, true,
         {"Server", "A", "A/C", "A/B", "C", "Leer"}, {}, {}},
        {"folder below a folder", "folder:Server", "folder-C", 0.75, 0, true, {"A", "A/B", "A/C", "C", "Server", "Leer"},
         {}, {}},
        {"folder above a relay's folder", "folder:C", "relay-s2", 0.25, 0, true,
         {"C", "Server", "A", "A/B", "A/C", "Leer"}, {}, {}},
        {"folder below a relay's folder", "folder:Server", "relay-b1", 0.75, 0, true,
         {"A", "A/B", "A/Server", "A/C", "C", "Leer"}, {"s1:A/Server", "s2:A/Server", "a1:A", "b1:A/B", "c1:C"},
         {"Ordner verschoben nach „" + bidi_isolate("A/Server") + "“"}},
        {"folder onto itself", "folder:A", "folder-A", 0.5, 0, false, {}, {}, {}},
        {"folder into its child", "folder:A", "folder-A/B", 0.5, 0, false, {}, {}, {}},
        {"folder onto a relay inside it", "folder:A", "relay-b1", 0.1, 0, false, {}, {}, {}},
        {"folder on an empty folder's row", "folder:C", "empty-Leer", 0.5, 0, false, {}, {}, {}},
        {"invalid payload", "relais:", "folder-C", 0.5, 0, false, {}, {}, {}},
        {"relay that is gone", "relais:weg", "folder-C", 0.5, 0, false, {}, {},
         {"Relais nicht gefunden: weg"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        o.reset();
        EXPECT_EQ(o.drop(k.payload, k.row, k.fraction, k.offset), k.accepted);
        EXPECT_FALSE(o.event_during_drop);
        if (k.accepted) EXPECT_TRUE(run_until([&] { return o.inventory_events == 1; }));
        else shell_test::run_frames(GTK_WIDGET(o.w->window));
        EXPECT_EQ(o.inventory_events, k.accepted ? 1 : 0);
        EXPECT_EQ(o.folders(), k.folders.empty() ? fixture_folders : k.folders);
        EXPECT_EQ(o.places(), k.places.empty() ? fixture_places : k.places);
        EXPECT_EQ(o.messages, k.messages);
    }
}

// Catches the sidebar not rebuilt after a drop (its rows would still show
// the old place), or a rebuild that keeps the old row alive.
TEST(DndDrop, SidebarShowsTheMove) {
    DndWindow o;
    o.reset();
    GtkWidget* old_row = o.row("relay-s1");
    shell_test::FinalizeWatch watch(old_row);
    ASSERT_TRUE(o.drop("relais:s1", "empty-Leer", 0.5));
    ASSERT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_EQ(o.row("empty-Leer"), nullptr);
    GtkWidget* moved = o.row("relay-s1");
    ASSERT_NE(moved, nullptr);
    GtkWidget* leer = o.row("folder-Leer");
    ASSERT_NE(leer, nullptr);
    // folder button → header → section, whose relay list holds the row
    EXPECT_TRUE(gtk_widget_is_ancestor(moved, gtk_widget_get_parent(gtk_widget_get_parent(leer))));
}

// Catches a move with the vault locked that changes anything before the
// master password is given, the gate asked with the wrong reason, a move
// that a dismissed gate still makes, one that an unlock does not make, and
// (without a window to ask in) no message.
TEST(DndDrop, VaultLockedMoveWaitsForTheGate) {
    struct Case {
        const char* name;
        const char* payload;
        const char* row;
        const char* reason_text;
        std::vector<std::string> folders;
        std::vector<std::string> places;
    };
    const Case cases[] = {
        {"relay with a vault password into another folder", "relais:s1", "folder-C",
         "Das Relais hat ein Passwort im Tresor. Gib das Master-Passwort ein, um es zu verschieben.",
         {"Server", "A", "A/B", "A/C", "C", "Leer"}, {"s2:Server", "a1:A", "b1:A/B", "s1:C", "c1:C"}},
        {"folder with vault credentials into another folder", "folder:A/B", "folder-C",
         "Der Ordner hat Zugangsdaten im Tresor. Gib das Master-Passwort ein, um ihn zu ändern.",
         {"Server", "A", "A/C", "C", "C/B", "Leer"}, {"s1:Server", "s2:Server", "a1:A", "b1:C/B", "c1:C"}},
    };
    DndWindow o;
    GtkWindow* host = GTK_WINDOW(o.w->window);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        o.reset();
        vault_test::create_open_vault(o.state(), "master");
        {
            std::string reference = vault_test::store_relay_password(o.state(), "s1", "geheim");
            auto store = o.state().store.borrow_mut();
            store->connections[0].password_ref = reference;
            auto folder = vault::set_folder_credentials(store->vault, "A/B", "deploy", SecretString(std::string_view("geheim")), "");
            ASSERT_TRUE(folder);
            store->folder_configs["A/B"] = FolderConfig{"A/B", "deploy", std::nullopt, *folder};
        }
        vault_test::lock_quietly(o.state());
        const auto folders = o.folders();
        const auto places = o.places();

        EXPECT_TRUE(o.drop(k.payload, k.row, 0.5));
        GtkWindow* gate = vault_test::shown_gate(host);
        ASSERT_NE(gate, nullptr);
        EXPECT_NE(find_label(GTK_WIDGET(gate), k.reason_text), nullptr);
        {
            shell_test::FinalizeWatch gone(gate);
            compat::dialog_force_close(gate);
            ASSERT_TRUE(run_until([&] { return gone.finalized(); }));
        }
        shell_test::run_frames(GTK_WIDGET(host));
        EXPECT_EQ(o.folders(), folders);
        EXPECT_EQ(o.places(), places);
        EXPECT_EQ(o.inventory_events, 0);

        EXPECT_TRUE(o.drop(k.payload, k.row, 0.5));
        gate = vault_test::shown_gate(host);
        ASSERT_NE(gate, nullptr);
        vault_test::unlock_through(gate, "master");
        EXPECT_TRUE(run_until([&] { return o.places() == k.places; }));
        EXPECT_EQ(o.folders(), k.folders);
        EXPECT_TRUE(run_until([&] { return o.inventory_events >= 1; }));
        // The vault file is shared by the cases: lock it for the next one.
        vault_test::lock_quietly(o.state());
        std::filesystem::remove(o.state().store.borrow()->vault.path);
    }

    o.reset();
    vault_test::create_open_vault(o.state(), "master");
    {
        std::string reference = vault_test::store_relay_password(o.state(), "s1", "geheim");
        o.state().store.borrow_mut()->connections[0].password_ref = reference;
    }
    vault_test::lock_quietly(o.state());
    const DndItem into_c{DndItem::Kind::Folder, "C"};
    const auto places = o.places();
    EXPECT_FALSE(window::handle_drop(o.config->state, nullptr, "relais:s1", into_c, DropZone::Into));
    EXPECT_EQ(o.messages, std::vector<std::string>{core_error_display(CoreError::VaultLocked())});
    EXPECT_EQ(o.places(), places);
}

// Catches a store failure reported as a move (event emitted) or not shown.
TEST(DndDrop, StoreErrorIsShownAndNothingRebuilt) {
    DndWindow o;
    o.reset();
    // "C/B" exists, so A/B cannot move into C.
    {
        auto store = o.state().store.borrow_mut();
        store->folders.push_back("C/B");
    }
    const DndItem into_c{DndItem::Kind::Folder, "C"};
    auto outcome = window::apply_drop_move(o.state(), "folder:A/B", into_c, DropZone::Into);
    EXPECT_EQ(outcome.kind, window::DropOutcome::Kind::Failed);
    EXPECT_FALSE(window::report_move_result(o.state(), outcome));
    EXPECT_EQ(o.messages, std::vector<std::string>{core_error_display(CoreError::FolderExists("C/B"))});
    shell_test::run_frames(GTK_WIDGET(o.w->window));
    EXPECT_EQ(o.inventory_events, 0);
}

namespace {

// The delete question shown on the window, once mapped.
TravenaAlertDialog* delete_question(const window::WindowPtr& w) {
    GtkWindow* shown = nullptr;
    run_until([&] {
        shown = compat::visible_dialog(GTK_WINDOW(w->window));
        return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
    });
    if (!shown || !TRAVENA_IS_ALERT_DIALOG(shown)) return nullptr;
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(shown)), "relay-delete-dialog");
    return TRAVENA_ALERT_DIALOG(shown);
}

void answer(TravenaAlertDialog* alert, const char* response) {
    shell_test::FinalizeWatch gone(alert);
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert), response);
    EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
}

}  // namespace

// Catches a question shown for a relay that is gone, a deletion on
// "Abbrechen", a wrong heading or body, and a deletion that does not emit
// the event or name the relay in its message.
TEST(DndDelete, AskedThenDeleted) {
    DndWindow o;
    o.reset();
    GtkWidget* parent = GTK_WIDGET(o.w->window);

    window::confirm_delete_relay(parent, o.config->state, "weg");
    shell_test::run_frames(parent);
    EXPECT_EQ(compat::visible_dialog(GTK_WINDOW(o.w->window)), nullptr);

    window::confirm_delete_relay(parent, o.config->state, "s2");
    TravenaAlertDialog* alert = delete_question(o.w);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert)),
              "Relais „" + bidi_isolate("zwei") + "“ löschen?");
    EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(alert)), "Das Relais wird aus der Liste entfernt.");
    EXPECT_STREQ(adw_message_dialog_get_close_response(ADW_MESSAGE_DIALOG(alert)), "cancel");
    EXPECT_STREQ(adw_message_dialog_get_default_response(ADW_MESSAGE_DIALOG(alert)), "cancel");
    answer(alert, "cancel");
    EXPECT_NE(store::connection_by_id(*o.state().store.borrow(), "s2"), nullptr);
    EXPECT_EQ(o.inventory_events, 0);

    window::confirm_delete_relay(parent, o.config->state, "s2");
    alert = delete_question(o.w);
    ASSERT_NE(alert, nullptr);
    answer(alert, "delete");
    EXPECT_EQ(store::connection_by_id(*o.state().store.borrow(), "s2"), nullptr);
    EXPECT_EQ(o.inventory_events, 1);
    EXPECT_EQ(o.messages, std::vector<std::string>{"Relais „" + bidi_isolate("zwei") + "“ gelöscht"});
    // Saved, not only changed in memory.
    auto reread = store::load_store(o.state().store.borrow()->paths);
    EXPECT_EQ(store::connection_by_id(reread.store, "s2"), nullptr);
}

// Catches a relay with a vault password deleted while the vault is locked
// (its entry would stay behind unreferenced), the gate asked with the wrong
// reason, a deletion that a dismissed gate still makes, and, after the
// unlock, the entry left in the vault or the question not mentioning the
// password.
TEST(DndDelete, StoredPasswordNeedsTheVault) {
    DndWindow o;
    o.reset();
    GtkWindow* host = GTK_WINDOW(o.w->window);
    GtkWidget* parent = GTK_WIDGET(host);
    vault_test::create_open_vault(o.state(), "master");
    const std::string reference = vault_test::store_relay_password(o.state(), "s1", "geheim");
    o.state().store.borrow_mut()->connections[0].password_ref = reference;
    vault_test::lock_quietly(o.state());

    window::delete_relay(parent, o.config->state, "s1", "eins");
    GtkWindow* gate = vault_test::shown_gate(host);
    ASSERT_NE(gate, nullptr);
    EXPECT_NE(find_label(GTK_WIDGET(gate),
                         "Der Tresor ist gesperrt. Gib das Master-Passwort ein, um Passwörter zu speichern."),
              nullptr);
    {
        shell_test::FinalizeWatch gone(gate);
        compat::dialog_force_close(gate);
        ASSERT_TRUE(run_until([&] { return gone.finalized(); }));
    }
    EXPECT_NE(store::connection_by_id(*o.state().store.borrow(), "s1"), nullptr);
    EXPECT_EQ(o.inventory_events, 0);
    EXPECT_TRUE(o.messages.empty());

    window::confirm_delete_relay(parent, o.config->state, "s1");
    TravenaAlertDialog* alert = delete_question(o.w);
    ASSERT_NE(alert, nullptr);
    EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(alert)),
                 "Das Relais und sein gespeichertes Passwort werden entfernt.");
    answer(alert, "delete");
    gate = vault_test::shown_gate(host);
    ASSERT_NE(gate, nullptr);
    EXPECT_NE(store::connection_by_id(*o.state().store.borrow(), "s1"), nullptr);
    vault_test::unlock_through(gate, "master");
    EXPECT_TRUE(run_until([&] { return store::connection_by_id(*o.state().store.borrow(), "s1") == nullptr; }));
    {
        auto store = o.state().store.borrow();
        auto password = vault::get_password(store->vault, reference);
        ASSERT_TRUE(password);
        EXPECT_FALSE(password->has_value());
    }
    EXPECT_TRUE(run_until([&] { return !o.messages.empty(); }));
    EXPECT_EQ(o.messages, std::vector<std::string>{"Relais „" + bidi_isolate("eins") + "“ gelöscht"});
}
