/*
 * Builds the preferences page for folders and relays: a group of sidebar settings, a tree of
 * folders with their relays, and a group for JSON export and import. The tree is drawn from a
 * snapshot that read_tree copies out of the store; folder_tree_row then recurses through the
 * snapshot's child indexes, adding sub-folders, relay rows, a placeholder and a "new relay" row
 * inside each expander row. The tree group subscribes to state events and, on inventory, settings
 * or vault changes, fill_tree swaps out exactly the top-level rows it recorded in Tree. Row
 * actions reach their dialogs through with_window, which finds the window from the weakly held
 * group; move_folder and move_relay change the store and emit InventoryChanged, which rebuilds the
 * tree.
 */
#include "ui/prefs/folders.hpp"

#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/folder.hpp"
#include "ui/dialogs/folder_credentials.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gobj.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/json_exchange.hpp"
#include "ui/prefs/registry.hpp"
#include "ui/prefs/rows.hpp"
#include "ui/relay_icon.hpp"
#include "ui/theme_css.hpp"
#include "ui/window/dnd.hpp"

#include "base/text.hpp"
#include "core/error.hpp"
#include "core/folders.hpp"
#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace prefs::folders {

namespace {

// What one folder or relay row shows, copied out of the store first, so no
// borrow is held while widgets are built.
struct FolderInfo {
    // The full path as listed in the store; it is also the key into the relays and children maps
    // of TreeData.
    std::string path;
    // From folder_depth; it only decides whether the row offers the sub-folder button (depth 2 or
    // less).
    std::size_t depth = 1;
    // Its place in the tree: the nesting level and the name shown there,
    // the path below the folder it hangs from (the last segment, unless
    // an ancestor is missing from the list).
    std::size_t level = 1;
    // The path with the parent's prefix and its slash cut off, or the whole path for a top-level
    // row.
    std::string name;
    // The relay count plus the user suffix, e.g. "3 Relais · Benutzer: root".
    std::string subtitle;
    // True when the path is in prefs_collapsed_folders; the expander row then starts closed.
    bool collapsed = false;
};

// One connection's shown fields; the subtitle is shown_target of the effective user, host and
// port.
struct RelayInfo {
    std::string id;
    std::string name;
    std::string subtitle;
    std::string icon;
};

// Filled only by read_tree. The keys of relays are exactly the listed folder paths, so relays also
// serves as the set of listed folders when parents are looked up.
struct TreeData {
    std::vector<FolderInfo> folders;
    // The relays of each folder of `folders`, in inventory order.
    std::map<std::string, std::vector<RelayInfo>, std::less<>> relays;
    // The folders each folder holds in the tree, and the top-level rows, as
    // indexes into `folders` in their order; and the folders that hold any
    // folder below them. Looked up per row, so the tree build does not walk
    // every folder for each folder.
    std::map<std::string, std::vector<std::size_t>, std::less<>> children;
    // Indexes of folders with no listed ancestor, in store order.
    std::vector<std::size_t> roots;
    // Every prefix of a listed path that ends before a slash, listed or not: "a/b/c" adds "a" and
    // "a/b".
    std::set<std::string, std::less<>> with_subfolders;
};

// The rows the page last put into the tree group; a refresh takes out
// exactly these. Rows of sub-folders and relays live inside their folder's
// expander row and go with it.
struct Tree {
    // Weak, so fill_tree does nothing once the group is gone.
    gobj::WeakRef<AdwPreferencesGroup> group;
    // Rows already destroyed fail to lock and are skipped when removed.
    std::vector<gobj::WeakRef<GtkWidget>> rows;
};

// Holds one store borrow for the whole build, in three passes: folders with their user suffix,
// relays by their group, then subtitles and tree placement. The users vector runs parallel to
// folders by index.
TreeData read_tree(const app::AppState& state) {
    auto store = state.store.borrow();
    TreeData data;
    std::vector<std::string> users;
    for (const auto& path : store->folders) {
        FolderInfo f;
        f.path = path;
        f.depth = folder_depth(path);
        std::string own;
        if (auto it = store->folder_configs.find(path); it != store->folder_configs.end())
            own = std::string(trim_unicode(it->second.user));
        // The folder's own trimmed user wins; otherwise the one effective_folder_user gives with
        // an empty own user is shown and marked as inherited.
        if (!own.empty()) {
            users.push_back(" · Benutzer: " + bidi_isolate(own));
        } else if (auto inherited = effective_folder_user(*store, path, ""); !inherited.empty()) {
            users.push_back(" · Benutzer: " + bidi_isolate(inherited) + " (geerbt)");
        } else {
            // An empty entry keeps users aligned with folders by index.
            users.emplace_back();
        }
        const auto& collapsed = store->settings.prefs_collapsed_folders;
        f.collapsed = std::find(collapsed.begin(), collapsed.end(), path) != collapsed.end();
        data.folders.push_back(std::move(f));
        // Creates an empty entry for every listed folder, so the later at() calls never throw and
        // the ancestor test can use contains().
        data.relays[path];
    }
    for (const auto& c : store->connections) {
        // Connections whose group is not a listed folder are left out of the tree.
        auto it = data.relays.find(c.group);
        if (it == data.relays.end()) continue;
        const std::string user = effective_folder_user(*store, c.group, c.user);
        it->second.push_back({c.id, c.name, shown_target(user, c.host, c.port), c.icon});
    }
    for (std::size_t i = 0; i < data.folders.size(); ++i) {
        FolderInfo& f = data.folders[i];
        // E.g. three relays and no user at all give "3 Relais".
        f.subtitle = std::to_string(data.relays.at(f.path).size()) + " Relais" + users[i];
        const std::string_view path = f.path;
        // Adds each prefix up to a slash, so each ancestor path learns that something lies below
        // it.
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            data.with_subfolders.emplace(path.substr(0, slash));
        // An import can leave a folder whose parent is not listed: it hangs
        // from its nearest listed ancestor, or is a top-level row, showing
        // its path from there, so that it and its relays can be edited here.
        std::optional<std::string_view> parent;
        // Walks the ancestors from the nearest outwards; each listed one raises the level and the
        // first becomes the parent. The slash > 0 test stops before rfind(slash - 1) could wrap to
        // npos and search the whole string again. E.g. with "a" and "a/b/c" listed but not "a/b":
        // "a/b" is skipped, "a" is the parent, level 2, name "b/c".
        for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (!data.relays.contains(path.substr(0, slash))) continue;
            if (!parent) parent = path.substr(0, slash);
            ++f.level;
        }
        f.name = parent ? f.path.substr(parent->size() + 1) : f.path;
        // Indexes are pushed in increasing order, so children keep store order.
        if (parent) data.children[std::string(*parent)].push_back(i);
        else data.roots.push_back(i);
    }
    return data;
}

// Runs an action of the tree with the preferences window as its parent: the
// root of the group, only while the group exists and its root is a window.
void with_window(const gobj::WeakRef<AdwPreferencesGroup>& group, const std::function<void(GtkWindow*)>& action) {
    // The lock keeps the group alive while the action runs.
    auto g = group.lock();
    if (!g) return;
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(g.get()));
    // A detached group, or a root that is not a window, runs nothing.
    if (root && GTK_IS_WINDOW(root)) action(GTK_WINDOW(root));
}

using WeakGroup = gobj::WeakRef<AdwPreferencesGroup>;

GtkWidget* icon(const char* name) {
    return gtk_image_new_from_icon_name(name);
}

// The first action row below `root`, in a walk that visits a widget before
// its children and its children before its next sibling: the header of an
// expander row.
GtkWidget* first_action_row(GtkWidget* root) {
    // Depth-first: a match returns at once, otherwise the child's own subtree is searched before
    // the next sibling; nullptr if there is none, which callers check.
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (ADW_IS_ACTION_ROW(child)) return child;
        if (GtkWidget* found = first_action_row(child)) return found;
    }
    return nullptr;
}

// Records the expander's new state in the settings when the user opens or closes a folder row.
void on_folder_row_expanded(AdwExpanderRow* row, const std::string& path, app::AppState& state) {
    const bool collapsed = !adw_expander_row_get_expanded(row);
    // Only this tree's shape changes: nothing is emitted, so neither this
    // page nor the sidebar rebuilds for it.
    app::update_settings(state,
                         [&](Settings& s) {
                             // Erasing first keeps at most one entry per path; expanding only
                             // removes it.
                             std::erase(s.prefs_collapsed_folders, path);
                             if (collapsed) s.prefs_collapsed_folders.push_back(path);
                         },
                         {app::SettingsEvent::None, app::SettingsSave::Debounced});
}

// index and count decide the move items: the first relay has no "Nach oben" and the last has no
// "Nach unten".
GtkWidget* relay_row(const app::StatePtr& state, const WeakGroup& group, const RelayInfo& relay, std::size_t index,
                     std::size_t count) {
    GtkWidget* row = adw_action_row_new();
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), markup::one_line(relay.name).c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), markup::one_line(relay.subtitle).c_str());
    compat::one_line_texts(ADW_ACTION_ROW(row));
    // The widget name carries the relay id, e.g. "relay-row-" followed by the id.
    gtk_widget_set_name(row, ("relay-row-" + relay.id).c_str());
    window::attach_drag_and_drop(row, state, window::DndItem{window::DndItem::Kind::Relay, relay.id});
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), icon(ui::icon_name_or_fallback(relay.icon).c_str()));

    using dialogs::connection::open_connection_dialog;
    // relay refers into TreeData, which dies when fill_tree returns, so the lambdas capture these
    // copies by value.
    const std::string id = relay.id;
    const std::string shown_name = bidi_isolate(relay.name);
    GtkButton* edit = icon_button("document-edit-symbolic", "Relais „" + shown_name + "“ bearbeiten", [=] {
        // The inner lambda captures by reference; with_window runs it synchronously, while the
        // copies are still alive.
        with_window(group, [&](GtkWindow* w) { open_connection_dialog(w, state, dialogs::connection::EditRelay{id}); });
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(edit));

    std::vector<RowMenuItem> items;
    items.push_back({"Duplizieren …", false, [=] {
                         with_window(group, [&](GtkWindow* w) {
                             open_connection_dialog(w, state, dialogs::connection::DuplicateRelay{id});
                         });
                     }});
    if (index > 0)
        items.push_back(
            {"Nach oben", false, [=] { with_window(group, [&](GtkWindow* w) { move_relay(w, state, id, true); }); }});
    if (index + 1 < count)
        items.push_back(
            {"Nach unten", false, [=] { with_window(group, [&](GtkWindow* w) { move_relay(w, state, id, false); }); }});
    items.push_back(
        {"Löschen …", true,
         [=] { with_window(group, [&](GtkWindow* w) { window::confirm_delete_relay(GTK_WIDGET(w), state, id); }); }});
    adw_action_row_add_suffix(ADW_ACTION_ROW(row),
                              row_menu_button("Weitere Aktionen für „" + shown_name + "“", std::move(items)));
    return row;
}

// Builds the expander row of one folder and, recursively, those of its children, which come before
// its relays.
GtkWidget* folder_tree_row(const app::StatePtr& state, const WeakGroup& group, const FolderInfo& folder,
                           const TreeData& data) {
    // A copy, because the lambdas below outlive the FolderInfo.
    const std::string path = folder.path;
    const std::string& name = folder.name;
    const std::string shown_name = bidi_isolate(name);
    GtkWidget* row = adw_expander_row_new();
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), markup::one_line(name).c_str());
    adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(row), markup::one_line(folder.subtitle).c_str());
    // Set before the notify handler is connected, so the initial state writes nothing back to the
    // settings.
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(row), !folder.collapsed);
    // The header may not be found; its one-line texts and drag and drop are then skipped.
    GtkWidget* header = first_action_row(row);
    if (header) compat::one_line_texts(ADW_ACTION_ROW(header));
    gtk_widget_set_name(row, ("folder-row-" + path).c_str());
    // Indents 14 px per level below the top, e.g. level 3 gives 28 px.
    if (folder.level >= 2) gtk_widget_set_margin_start(row, static_cast<int>(14 * (folder.level - 1)));
    adw_expander_row_add_prefix(ADW_EXPANDER_ROW(row), icon("folder-symbolic"));
    // Connected after the initial state, so building the row records nothing.
    gobj::connect(row, "notify::expanded", [path, state](GObject* object, GParamSpec*) {
        on_folder_row_expanded(ADW_EXPANDER_ROW(object), path, *state);
    });
    if (header)
        window::attach_drag_and_drop(header, state, window::DndItem{window::DndItem::Kind::Folder, path});

    // The header packs its actions from the end inwards (libadwaita 1.2
    // prepends them), so they are added last one first: new sub-folder,
    // credentials, menu from left to right.
    using dialogs::connection::open_connection_dialog;
    std::vector<RowMenuItem> items;
    items.push_back({"Neues Relais …", false, [=] {
                         with_window(group, [&](GtkWindow* w) {
                             open_connection_dialog(w, state, dialogs::connection::NewRelay{path});
                         });
                     }});
    items.push_back({"Umbenennen …", false, [=] {
                         with_window(group,
                                     [&](GtkWindow* w) { dialogs::folder::open_rename_folder_dialog(w, state, path); });
                     }});
    // Unlike relay rows, both move items always appear; a move that cannot happen is reported by
    // move_folder as a toast.
    items.push_back(
        {"Nach oben", false, [=] { with_window(group, [&](GtkWindow* w) { move_folder(w, state, path, -1); }); }});
    items.push_back(
        {"Nach unten", false, [=] { with_window(group, [&](GtkWindow* w) { move_folder(w, state, path, 1); }); }});
    items.push_back(
        {"Löschen …", true,
         [=] { with_window(group, [&](GtkWindow* w) { dialogs::folder::confirm_delete_folder(w, state, path); }); }});
    adw_expander_row_add_action(ADW_EXPANDER_ROW(row),
                                row_menu_button("Weitere Aktionen für „" + shown_name + "“", std::move(items)));
    GtkButton* credentials = icon_button("dialog-password-symbolic", "Zugangsdaten von „" + shown_name + "“", [=] {
        with_window(group, [&](GtkWindow* w) { dialogs::folder::open_folder_credentials_dialog(w, state, path); });
    });
    adw_expander_row_add_action(ADW_EXPANDER_ROW(row), GTK_WIDGET(credentials));
    // The sub-folder button appears only where folder_depth gives 2 or less.
    if (folder.depth <= 2) {
        GtkButton* add = icon_button("folder-new-symbolic", "Unterordner in „" + shown_name + "“ anlegen", [=] {
            with_window(group, [&](GtkWindow* w) { dialogs::folder::open_new_folder_dialog(w, state, path); });
        });
        adw_expander_row_add_action(ADW_EXPANDER_ROW(row), GTK_WIDGET(add));
    }

    // Taken from with_subfolders, so a folder whose sub-folder hangs from it through an unlisted
    // level also counts.
    const bool has_subfolders = data.with_subfolders.contains(path);
    // Child rows recurse with the same snapshot, so the whole subtree is built in one call.
    if (auto children = data.children.find(path); children != data.children.end()) {
        for (std::size_t i : children->second)
            adw_expander_row_add_row(ADW_EXPANDER_ROW(row), folder_tree_row(state, group, data.folders[i], data));
    }
    // at() cannot throw: read_tree made an entry for every listed folder.
    const auto& relays = data.relays.at(path);
    for (std::size_t i = 0; i < relays.size(); ++i)
        adw_expander_row_add_row(ADW_EXPANDER_ROW(row), relay_row(state, group, relays[i], i, relays.size()));
    // The placeholder appears only when nothing at all lies below the folder.
    if (relays.empty() && !has_subfolders) {
        GtkWidget* empty = adw_action_row_new();
        markup::plain_row(ADW_PREFERENCES_ROW(empty));
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(empty), "Keine Relais in diesem Ordner");
        gtk_widget_add_css_class(empty, "dim-label");
        // The placeholder is a drop target carrying the folder's path, so an empty folder can
        // still take a dropped relay.
        window::attach_drag_and_drop(empty, state, window::DndItem{window::DndItem::Kind::Placeholder, path});
        adw_expander_row_add_row(ADW_EXPANDER_ROW(row), empty);
    }

    // The "new relay" row is added last in every folder.
    GtkWidget* add_relay = adw_action_row_new();
    markup::plain_row(ADW_PREFERENCES_ROW(add_relay));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(add_relay),
                                  markup::one_line("Neues Relais in „" + shown_name + "“").c_str());
    compat::one_line_texts(ADW_ACTION_ROW(add_relay));
    adw_action_row_add_prefix(ADW_ACTION_ROW(add_relay), icon("list-add-symbolic"));
    // Without this the row would not emit "activated".
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(add_relay), TRUE);
    gtk_widget_set_name(add_relay, ("relay-add-" + path).c_str());
    gobj::connect(add_relay, "activated", [group, state, path](AdwActionRow*) {
        with_window(group,
                    [&](GtkWindow* w) { open_connection_dialog(w, state, dialogs::connection::NewRelay{path}); });
    });
    adw_expander_row_add_row(ADW_EXPANDER_ROW(row), add_relay);
    return row;
}

// Takes out the top-level rows recorded last time (their nested rows go with them), reads a fresh
// snapshot and adds the new root rows, recording each one.
void fill_tree(const app::StatePtr& state, Tree& tree) {
    auto group = tree.group.lock();
    if (!group) return;
    for (const auto& weak : tree.rows)
        if (auto row = weak.lock()) adw_preferences_group_remove(group.get(), row.get());
    tree.rows.clear();

    // The snapshot lives only for this call; every row copies what it keeps.
    const TreeData data = read_tree(*state);
    for (std::size_t i : data.roots) {
        GtkWidget* row = folder_tree_row(state, tree.group, data.folders[i], data);
        adw_preferences_group_add(group.get(), row);
        tree.rows.emplace_back(row);
    }
    // A non-empty folder list always yields at least one root, since each parent chain ends at a
    // top-level row; the empty case alone needs this row.
    if (data.folders.empty()) {
        GtkWidget* empty = adw_action_row_new();
        markup::plain_row(ADW_PREFERENCES_ROW(empty));
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(empty), "Keine Ordner");
        adw_action_row_set_subtitle(ADW_ACTION_ROW(empty), "Lege einen Ordner an, um Relais zu ordnen.");
        gtk_widget_set_name(empty, "folders-empty");
        adw_preferences_group_add(group.get(), empty);
        // Recorded too, so the next refresh removes it.
        tree.rows.emplace_back(empty);
    }
}

void refresh_folders_page(const app::StatePtr& state, Tree& tree, app::StateEvent event) {
    using E = app::StateEvent;
    // Any other event leaves the tree as it is.
    if (event != E::InventoryChanged && event != E::SettingsChanged && event != E::VaultChanged) return;
    fill_tree(state, tree);
}

GtkWidget* sidebar_group(const app::StatePtr& state) {
    bool show_user_host = false;
    bool show_folder_user = true;
    std::uint32_t font_size = 12;
    {
        auto store = state->store.borrow();
        show_user_host = store->settings.show_user_host_in_sidebar;
        show_folder_user = store->settings.show_folder_user_in_sidebar;
        font_size = store->settings.sidebar_font_size;
    }
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Seitenleiste");
    adw_preferences_group_add(
        ADW_PREFERENCES_GROUP(group),
        GTK_WIDGET(switch_row("pref-show-user-host", "Benutzer@Host anzeigen",
                              "Zeigt Benutzer und Host unter dem Relaisnamen in der Seitenleiste", show_user_host,
                              app::setting_setter(state, &Settings::show_user_host_in_sidebar))));
    adw_preferences_group_add(
        ADW_PREFERENCES_GROUP(group),
        GTK_WIDGET(switch_row("pref-show-folder-user", "Benutzer des Ordners anzeigen",
                              "Zeigt den Benutzer neben dem Ordnernamen in der Seitenleiste", show_folder_user,
                              app::setting_setter(state, &Settings::show_folder_user_in_sidebar))));
    // Rounds and clamps into the uint32 range before the cast, so a negative or huge value cannot
    // make an undefined conversion; e.g. 12.6 stores 13. The CSS is then applied again so the
    // sidebar takes the new size.
    auto store_font_size = [state](double value) {
        const double rounded = std::round(value);
        const auto size = static_cast<std::uint32_t>(
            std::clamp(rounded, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
        app::set_setting(*state, &Settings::sidebar_font_size, size);
        theme_css::apply(*state);
    };
    adw_preferences_group_add(
        ADW_PREFERENCES_GROUP(group),
        GTK_WIDGET(spin_row("pref-sidebar-font", "Schriftgröße der Seitenleiste", "In pt, für Ordner und Relais",
                            static_cast<double>(font_size), 9, 24, 1, 0, store_font_size)));
    return group;
}

GtkWidget* tree_group(const app::StatePtr& state) {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Ordner und Relais");
    markup::set_group_description(ADW_PREFERENCES_GROUP(group),
                                  "Ordner bis zu drei Ebenen tief. Zugangsdaten eines Ordners gelten für alles darin.");
    gtk_widget_set_name(group, "folders-group");

    GtkWidget* add = gtk_button_new_with_label("Neuer Ordner");
    gtk_widget_set_valign(add, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(add, "suggested-action");
    gtk_widget_set_name(add, "folder-add");
    // Without a parent path the dialog is opened for a new top-level folder.
    gobj::connect(add, "clicked", [state](GtkButton* button) {
        GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
        if (root && GTK_IS_WINDOW(root)) dialogs::folder::open_new_folder_dialog(GTK_WINDOW(root), state, std::nullopt);
    });
    adw_preferences_group_set_header_suffix(ADW_PREFERENCES_GROUP(group), add);

    // Shared between the first fill and the listener, which keeps it alive for later refreshes.
    auto tree = std::make_shared<Tree>();
    tree->group.set(ADW_PREFERENCES_GROUP(group));
    fill_tree(state, *tree);
    // The listener holds the state weakly: it lives in the state's own list.
    std::weak_ptr<app::AppState> weak_state = state;
    app::subscribe_while_alive(state, group, [tree, weak_state](GtkWidget*, app::StateEvent event) {
        // Once the state is gone, events are ignored.
        if (auto s = weak_state.lock()) refresh_folders_page(s, *tree, event);
    });
    return group;
}

GtkWidget* exchange_group(const app::StatePtr& state) {
    GtkWidget* group = adw_preferences_group_new();
    // Group titles are markup in libadwaita 1.2.
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), markup::escape("Sicherung & Austausch").c_str());
    markup::set_group_description(ADW_PREFERENCES_GROUP(group),
                                  "Relais, Ordner und Profile als JSON-Paket sichern oder importieren.");
    // One row per entry; each action receives the clicked button and the state.
    struct Entry {
        const char* title;
        const char* subtitle;
        const char* label;
        void (*action)(GtkButton*, const app::StatePtr&);
    } const entries[] = {
        {"JSON-Export", "Sichert alle Relais, Ordner und Profile in eine JSON-Datei", "Exportieren …",
         &choose_export_file},
        {"JSON-Import", "Fügt Relais, Ordner und Profile aus einer JSON-Datei hinzu", "Importieren …",
         &choose_import_file},
    };
    for (const auto& e : entries) {
        GtkWidget* row = adw_action_row_new();
        markup::plain_row(ADW_PREFERENCES_ROW(row));
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), e.title);
        adw_action_row_set_subtitle(ADW_ACTION_ROW(row), e.subtitle);
        GtkWidget* button = gtk_button_new_with_label(e.label);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        // The function pointer is captured by value, since entries ends with this function.
        gobj::connect(button, "clicked", [state, action = e.action](GtkButton* b) { action(b, state); });
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
        // Activating the row clicks its button.
        adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), button);
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    }
    return group;
}

}  // namespace

}  // namespace prefs::folders

// Adds the sidebar, tree and exchange groups in that order.
AdwPreferencesPage* prefs::folders::build_folders_page(const app::StatePtr& state) {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(sidebar_group(state)));
    adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(tree_group(state)));
    adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(exchange_group(state)));
    return page;
}

// Moves a folder one step among its siblings; success emits InventoryChanged, which rebuilds the
// tree through refresh_folders_page, and failure shows a toast.
void prefs::folders::move_folder(GtkWindow* window, const app::StatePtr& state, const std::string& folder,
                                 int direction) {
    auto moved = [&] {
        // The mutable borrow ends with the lambda, before the toast or the event can touch the
        // store.
        auto store = state->store.borrow_mut();
        // Any direction not below zero, including 0, moves down by one.
        return ::folders::reorder_folder(*store, folder, static_cast<std::int8_t>(direction < 0 ? -1 : 1));
    }();
    if (!moved) {
        show_prefs_toast(GTK_WIDGET(window), *state, core_error_display(moved.error()));
        return;
    }
    app::emit_state_event(*state, app::StateEvent::InventoryChanged);
}

// Moves a relay before its previous or after its next sibling in its folder. E.g. siblings [A, B,
// C]: B up targets BeforeRelay A, B down targets AfterRelay C, and C down finds no target and
// returns.
void prefs::folders::move_relay(GtkWindow* window, const app::StatePtr& state, const std::string& relay_id, bool up) {
    std::optional<RelayMoveTarget> target;
    {
        auto store = state->store.borrow();
        const Connection* relay = store::connection_by_id(*store, relay_id);
        // An unknown id returns without a message.
        if (!relay) return;
        std::vector<const Connection*> siblings;
        // Siblings are the connections of the same group, in store order.
        for (const auto& c : store->connections)
            if (c.group == relay->group) siblings.push_back(&c);
        // The relay is itself among the siblings, so k is its index in that list.
        const auto k = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), relay) - siblings.begin());
        if (up && k > 0) target = RelayMoveTarget{RelayMoveTarget::Kind::BeforeRelay, siblings[k - 1]->id};
        if (!up && k + 1 < siblings.size())
            target = RelayMoveTarget{RelayMoveTarget::Kind::AfterRelay, siblings[k + 1]->id};
    }
    // The read borrow has ended here, before the mutable borrow below.
    if (!target) return;
    auto moved = [&] {
        auto store = state->store.borrow_mut();
        return store::move_connection(*store, relay_id, *target);
    }();
    if (moved) {
        // Success rebuilds the tree through the event.
        app::emit_state_event(*state, app::StateEvent::InventoryChanged);
        return;
    }
    // A locked vault opens the unlock flow, handing it a callback that calls move_relay again with
    // the same id and direction.
    if (moved.error().kind == CoreError::Kind::VaultLocked) {
        auto again = dialogs::for_window(
            window, [state, relay_id, up](GtkWindow* w) { move_relay(w, state, relay_id, up); });
        dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(window), state, VaultUnlockReason::MoveRelay, again);
        return;
    }
    // Any other error is shown as a toast.
    show_prefs_toast(GTK_WIDGET(window), *state, core_error_display(moved.error()));
}
