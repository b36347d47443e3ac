#include "ui/window/sidebar.hpp"

#include "ui/buttons.hpp"
#include "ui/dialogs/connection.hpp"
#include "ui/dialogs/folder.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/relay_icon.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/dnd.hpp"
#include "ui/window/main_window_record.hpp"

#include "base/text.hpp"
#include "core/shortcut.hpp"
#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"

#include <adwaita.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace window {

namespace {

// The lower-cased needle; empty means no search.
std::string search_needle(std::string_view search) { return utf8_lower(trim_unicode(search)); }

bool contains_lowered(std::string_view field, std::string_view needle) {
    return utf8_lower(field).find(needle) != std::string::npos;
}

// The relay's own fields, in the order the search tries them; the folder
// path is the relay's `group`.
bool relay_matches_search(const Connection& relay, std::string_view needle) {
    return contains_lowered(relay.name, needle) || contains_lowered(relay.host, needle) ||
           contains_lowered(relay.user, needle) || contains_lowered(relay.group, needle);
}

std::vector<SidebarRelay> sidebar_relay_rows(const Store& store, std::vector<const Connection*> const& relays) {
    const bool user_host = store.settings.show_user_host_in_sidebar;
    std::vector<SidebarRelay> rows;
    rows.reserve(relays.size());
    for (const Connection* relay : relays) {
        SidebarRelay row{relay->id, relay->name, relay->icon, std::nullopt};
        if (user_host) {
            std::string user = effective_folder_user(store, relay->group, relay->user);
            row.subtitle = shown_target(user, relay->host, relay->port);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string sidebar_search_text(const Sidebar& sidebar) {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(sidebar.search.get()));
    return text ? text : "";
}

// Whether any proper ancestor of `path` ("A" and "A/B" for "A/B/C") is
// collapsed.
bool ancestor_collapsed(std::string_view path, const std::unordered_set<std::string_view>& collapsed) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (collapsed.contains(path.substr(0, slash))) return true;
    return false;
}

// A menu item that fires a window action with a text target.
void append_action(GMenu* menu, const std::string& label, const char* action, const std::string& target) {
    auto item = gobj::Ref<GMenuItem>::adopt(g_menu_item_new(label.c_str(), nullptr));
    g_menu_item_set_action_and_target_value(item.get(), action, g_variant_new_string(target.c_str()));
    g_menu_append_item(menu, item.get());
}

// Menu labels take "_" as the mnemonic mark, so a shortcut text such as
// "Ctrl+_" would lose its key and underline the closing parenthesis.
std::string literal_menu_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// A menu button whose menu is built when it first opens. Every menu item
// watches its action in the window's action muxer, and the muxer keeps one
// list of watchers per action name: with a menu per relay row, building them
// all made a rebuild of a large inventory quadratic (over a minute for
// 10,000 relays).
GtkWidget* lazy_menu_button(std::function<gobj::Ref<GMenu>()> build, std::string_view accessible_label) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "view-more-symbolic");
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_add_css_class(button, "compact-btn");
    ui::set_accessible_label(button, accessible_label);
    using Build = std::function<gobj::Ref<GMenu>()>;
    gtk_menu_button_set_create_popup_func(
        GTK_MENU_BUTTON(button),
        [](GtkMenuButton* self, gpointer data) {
            if (gtk_menu_button_get_menu_model(self)) return;
            auto menu = (*static_cast<Build*>(data))();
            gtk_menu_button_set_menu_model(self, G_MENU_MODEL(menu.get()));
        },
        new Build(std::move(build)), [](gpointer data) { delete static_cast<Build*>(data); });
    return button;
}

void on_folder_toggle_clicked(const WindowPtr& w, const std::string& folder) { sidebar::toggle_folder_collapsed(w, folder); }

void on_connect_clicked(const WeakWindow& weak, const std::string& relay_id) {
    if (auto w = lock(weak)) connect_relay(w, relay_id, SwitchForm::Full);
}

void on_new_relay_clicked(const WindowPtr& w) {
    std::string folder = "Server";
    {
        auto store = w->app->store.borrow();
        if (!store->folders.empty()) folder = store->folders.front();
    }
    dialogs::connection::open_connection_dialog(GTK_WINDOW(w->window), w->app,
                                                dialogs::connection::NewRelay{std::move(folder)});
}

void on_new_folder_clicked(const WindowPtr& w) {
    dialogs::folder::open_new_folder_dialog(GTK_WINDOW(w->window), w->app, std::nullopt);
}

void on_sidebar_search_changed(const WindowPtr& w) {
    if (auto sidebar = w->sidebar.get()) rebuild_sidebar(sidebar, w);
}

struct SplitTexts {
    std::string horizontal;
    std::string vertical;
};
using SharedSplits = std::shared_ptr<const SplitTexts>;

GtkWidget* folder_header(const WindowPtr& w, const SidebarFolder& folder, bool searching) {
    WeakWindow weak = w;
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);

    GtkWidget* button = gtk_button_new();
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_add_css_class(button, "sidebar-folder-btn");
    gtk_widget_set_hexpand(button, TRUE);
    gtk_widget_set_name(button, ("folder-" + folder.path).c_str());
    ui::set_new_tooltip(button, "Ordner auf-/zuklappen");

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* indicator = gtk_label_new(folder.collapsed ? "+" : "\u2212");
    gtk_widget_add_css_class(indicator, "folder-toggle-indicator");
    gtk_box_append(GTK_BOX(content), indicator);
    gtk_box_append(GTK_BOX(content), gtk_image_new_from_icon_name("folder-symbolic"));
    const std::string label = bidi_isolate(folder.label) + " (" + std::to_string(folder.relay_count) + ")";
    GtkWidget* title = gtk_label_new(markup::one_line(label).c_str());
    gtk_widget_add_css_class(title, "heading");
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    // User text ellipsizes: its full width would be the sidebar's minimum.
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(title, TRUE);
    gtk_box_append(GTK_BOX(content), title);
    if (folder.folder_user) {
        GtkWidget* user = gtk_label_new(markup::one_line("👤 " + bidi_isolate(*folder.folder_user)).c_str());
        gtk_label_set_ellipsize(GTK_LABEL(user), PANGO_ELLIPSIZE_END);
        gtk_widget_add_css_class(user, "dim-label");
        gtk_widget_add_css_class(user, "caption");
        ui::set_new_tooltip(user, "Benutzer: " + bidi_isolate(*folder.folder_user));
        gtk_box_append(GTK_BOX(content), user);
    }
    gtk_button_set_child(GTK_BUTTON(button), content);
    gobj::connect(button, "clicked", gobj::while_alive(weak, [path = folder.path](const WindowPtr& win, GtkButton*) {
                      on_folder_toggle_clicked(win, path);
                  }));
    gtk_box_append(GTK_BOX(header), button);

    if (!searching) {
        auto menu = [path = folder.path] {
            auto menu = gobj::Ref<GMenu>::adopt(g_menu_new());
            append_action(menu.get(), "Unterordner anlegen", "win.folder-create", path);
            append_action(menu.get(), "Umbenennen", "win.folder-rename", path);
            append_action(menu.get(), "Löschen", "win.folder-delete", path);
            return menu;
        };
        gtk_box_append(GTK_BOX(header), lazy_menu_button(menu, "Ordneraktionen"));
        attach_drag_and_drop(button, w->app, DndItem{DndItem::Kind::Folder, folder.path});
    }
    return header;
}

// Unwraps the row's title and subtitle, which the row's line limit already
// ellipsizes to one line. The row wraps them by default, and a wrapping label
// asks for its height per width: every layout then shaped each row's texts
// again for every width it tried. Unwrapped, a label's size does not depend
// on the width and is measured once; one ellipsized line looks the same.
void single_line_labels(GtkWidget* row) {
    for (GtkWidget* child = gtk_widget_get_first_child(row); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child)) gtk_label_set_wrap(GTK_LABEL(child), FALSE);
        else single_line_labels(child);
    }
}

GtkWidget* relay_row(const WindowPtr& w, const SidebarRelay& relay, const SharedSplits& splits, bool searching) {
    GtkWidget* row = adw_action_row_new();
    gtk_widget_set_name(row, ("relay-" + relay.relay_id).c_str());
    // Preference rows read their title and subtitle as markup.
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), markup::escape(markup::one_line(relay.name)).c_str());
    if (relay.subtitle)
        adw_action_row_set_subtitle(ADW_ACTION_ROW(row), markup::escape(markup::one_line(*relay.subtitle)).c_str());
    // One line each, ellipsized: wrapped, a host name broke mid-word in the
    // narrow sidebar.
    adw_action_row_set_title_lines(ADW_ACTION_ROW(row), 1);
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(row), 1);
    // Before the prefix and suffixes go in, so only the row's own labels.
    single_line_labels(row);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), ui::relais_icon(relay.icon));

    GtkWidget* connect = ui::icon_button("media-playback-start-symbolic", "Verbinden");
    gtk_widget_add_css_class(connect, "flat");
    gtk_widget_add_css_class(connect, "compact-btn");
    gtk_widget_set_valign(connect, GTK_ALIGN_CENTER);
    gobj::connect(connect, "clicked", [weak = WeakWindow(w), id = relay.relay_id](GtkButton*) {
        on_connect_clicked(weak, id);
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), connect);

    // The split texts are those of this rebuild, whenever the menu opens.
    auto menu = [id = relay.relay_id, splits] {
        auto menu = gobj::Ref<GMenu>::adopt(g_menu_new());
        append_action(menu.get(), "Im Terminal öffnen", "win.open-tab", id);
        append_action(menu.get(), shortcut::with_shortcut("Im horizontalen Split öffnen", splits->horizontal), "win.open-split-h", id);
        append_action(menu.get(), shortcut::with_shortcut("Im vertikalen Split öffnen", splits->vertical), "win.open-split-v", id);
        append_action(menu.get(), "Duplizieren", "win.duplicate", id);
        append_action(menu.get(), "Bearbeiten", "win.edit", id);
        append_action(menu.get(), "Löschen", "win.delete", id);
        return menu;
    };
    GtkWidget* more = lazy_menu_button(menu, "Relaisaktionen");
    gtk_widget_set_valign(more, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), more);

    if (!searching) attach_drag_and_drop(row, w->app, DndItem{DndItem::Kind::Relay, relay.relay_id});
    return row;
}

GtkWidget* empty_folder_row(const WindowPtr& w, const std::string& path, bool searching) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Keine Relais");
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    gtk_widget_add_css_class(row, "dim-label");
    gtk_widget_set_name(row, ("empty-" + path).c_str());
    if (!searching) attach_drag_and_drop(row, w->app, DndItem{DndItem::Kind::Placeholder, path});
    return row;
}

GtkWidget* folder_section(const WindowPtr& w, const SidebarFolder& folder, const SharedSplits& splits, bool searching) {
    GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_bottom(section, 6);
    if (!searching && folder.depth > 0) gtk_widget_set_margin_start(section, static_cast<int>(folder.depth) * 16);
    gtk_box_append(GTK_BOX(section), folder_header(w, folder, searching));

    GtkWidget* list = gtk_list_box_new();
    gtk_widget_add_css_class(list, "boxed-list");
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    if (folder.relays.empty()) {
        gtk_list_box_append(GTK_LIST_BOX(list), empty_folder_row(w, folder.path, searching));
    } else {
        for (const auto& relay : folder.relays)
            gtk_list_box_append(GTK_LIST_BOX(list), relay_row(w, relay, splits, searching));
    }
    gtk_widget_set_visible(list, !folder.collapsed);
    gtk_box_append(GTK_BOX(section), list);
    return section;
}

// The sections a rebuild replaced leave the list at once but are destroyed
// only after the window has drawn the new ones: tearing down thousands of
// rows took about a third of a rebuild, and the user waits for the new rows,
// not for the old ones to go. A tick comes at the start of a frame, so the
// second tick after the last rebuild means its frame is drawn.
gboolean on_retire_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto sidebar = static_cast<std::weak_ptr<Sidebar>*>(data)->lock();
    if (!sidebar) return G_SOURCE_REMOVE;
    if (++sidebar->retired_frames < 2) return G_SOURCE_CONTINUE;
    sidebar->retired.clear();
    sidebar->retire_scheduled = false;
    return G_SOURCE_REMOVE;
}

void retire_after_next_frame(const SidebarPtr& sidebar) {
    GtkWidget* list = GTK_WIDGET(sidebar->list.get());
    // Nothing is drawn while the list is not shown, so nothing waits.
    if (!gtk_widget_get_mapped(list)) {
        sidebar->retired.clear();
        return;
    }
    sidebar->retired_frames = 0;
    if (sidebar->retired.empty() || sidebar->retire_scheduled) return;
    sidebar->retire_scheduled = true;
    gtk_widget_add_tick_callback(list, on_retire_tick, new std::weak_ptr<Sidebar>(sidebar),
                                 [](gpointer data) { delete static_cast<std::weak_ptr<Sidebar>*>(data); });
}

}  // namespace

std::vector<SidebarFolder> filter_sidebar(app::AppState& state, std::string_view search) {
    const std::string needle = search_needle(search);
    const bool searching = !needle.empty();
    std::vector<SidebarFolder> out;

    auto store = state.store.borrow();
    const Settings& settings = store->settings;
    std::unordered_set<std::string_view> collapsed(settings.collapsed_folders.begin(),
                                                   settings.collapsed_folders.end());

    // Relays by folder, as the store orders them (folder list, then relay
    // list), held by pointer: the sidebar reads a few fields of each and
    // copying every record on every keystroke would dominate the filter.
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::vector<const Connection*>> by_folder;
    by_folder.reserve(store->folders.size());
    for (const auto& folder : store->folders)
        if (index.emplace(folder, by_folder.size()).second) by_folder.emplace_back();
    for (const auto& relay : store->connections)
        if (auto it = index.find(relay.group); it != index.end()) by_folder[it->second].push_back(&relay);

    for (const auto& path : store->folders) {
        auto it = index.find(path);
        if (it == index.end()) continue;
        std::vector<const Connection*> relays = std::move(by_folder[it->second]);
        index.erase(it);  // a folder listed twice shows once

        if (!searching && ancestor_collapsed(path, collapsed)) continue;
        if (searching) {
            // The folder path is tried last for every relay of the folder, so
            // when it matches, every relay does and the others need no look.
            if (!contains_lowered(path, needle))
                std::erase_if(relays, [&](const Connection* r) { return !relay_matches_search(*r, needle); });
            if (relays.empty()) continue;
        }

        SidebarFolder folder;
        folder.path = path;
        folder.depth = static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '/'));
        folder.label = searching || folder.depth == 0 ? path : path.substr(path.rfind('/') + 1);
        if (settings.show_folder_user_in_sidebar) {
            // Walks from the folder itself up, so the folder's own user
            // comes first, then its nearest configured ancestor's, then the
            // default user.
            std::string user = effective_folder_user(*store, path, "");
            if (!user.empty()) folder.folder_user = std::move(user);
        }
        folder.collapsed = !searching && collapsed.contains(path);
        folder.relays = sidebar_relay_rows(*store, relays);
        folder.relay_count = folder.relays.size();
        out.push_back(std::move(folder));
    }
    return out;
}

void rebuild_sidebar(const SidebarPtr& sidebar, const WindowPtr& w) {
    if (!sidebar || !w) return;
    const std::string text = sidebar_search_text(*sidebar);
    std::vector<SidebarFolder> folders = filter_sidebar(*w->app, text);

    GtkBox* list = sidebar->list.get();
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(list))) {
        sidebar->retired.push_back(gobj::Ref<GtkWidget>::share(child));
        gtk_box_remove(list, child);
    }
    retire_after_next_frame(sidebar);

    const bool searching = !trim_unicode(text).empty();
    SharedSplits splits;
    {
        auto store = w->app->store.borrow();
        splits = std::make_shared<const SplitTexts>(SplitTexts{literal_menu_text(store->settings.shortcut_split_h),
                                                               literal_menu_text(store->settings.shortcut_split_v)});
    }
    for (const auto& folder : folders) gtk_box_append(list, folder_section(w, folder, splits, searching));
}

SidebarPtr build_sidebar(const WindowPtr& w) {
    auto sidebar = std::make_shared<Sidebar>();
    sidebar->window = w;
    WeakWindow weak = w;

    sidebar->root = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8));
    GtkWidget* root = GTK_WIDGET(sidebar->root.get());
    gtk_widget_set_margin_top(root, 8);
    gtk_widget_set_margin_bottom(root, 8);
    gtk_widget_set_margin_start(root, 8);
    gtk_widget_set_margin_end(root, 8);
    gtk_widget_set_vexpand(root, TRUE);

    sidebar->search = gobj::own<GtkSearchEntry>(gtk_search_entry_new());
    g_object_set(sidebar->search.get(), "placeholder-text", "Relais oder Ordner suchen...", nullptr);
    gtk_widget_add_css_class(GTK_WIDGET(sidebar->search.get()), "sidebar-search");
    gtk_box_append(sidebar->root.get(), GTK_WIDGET(sidebar->search.get()));

    sidebar->list = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 8));
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_widget_set_hexpand(scroller, TRUE);
    gtk_widget_set_vexpand(scroller, TRUE);
    // External: the content scrolls, but no scrollbar takes room from the rows.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), GTK_WIDGET(sidebar->list.get()));
    gtk_box_append(sidebar->root.get(), scroller);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_top(buttons, 4);
    GtkWidget* new_relay = gtk_button_new_with_label("+ Neues Relais");
    gtk_widget_add_css_class(new_relay, "suggested-action");
    gtk_widget_add_css_class(new_relay, "compact-btn");
    gtk_widget_set_hexpand(new_relay, TRUE);
    gobj::connect(new_relay, "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { on_new_relay_clicked(win); }));
    GtkWidget* new_folder = gtk_button_new_with_label("+ Neuer Ordner");
    gtk_widget_add_css_class(new_folder, "compact-btn");
    gtk_widget_set_hexpand(new_folder, TRUE);
    gobj::connect(new_folder, "clicked",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkButton*) { on_new_folder_clicked(win); }));
    // Ellipsized, the button texts leave the sidebar's width to the divider:
    // at their full width the row alone held the sidebar above its
    // remembered 280 pixels.
    for (GtkWidget* button : {new_relay, new_folder})
        gtk_label_set_ellipsize(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(button))), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(buttons), new_relay);
    gtk_box_append(GTK_BOX(buttons), new_folder);
    gtk_box_append(sidebar->root.get(), buttons);

    gobj::connect(sidebar->search.get(), "search-changed",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkSearchEntry*) { on_sidebar_search_changed(win); }));
    rebuild_sidebar(sidebar, w);
    return sidebar;
}

void sidebar::toggle_folder_collapsed(const WindowPtr& w, const std::string& folder) {
    if (!w) return;
    // Only this view shows the state, so no event; the save is debounced.
    app::update_settings(
        *w->app,
        [&](Settings& settings) {
            auto& list = settings.collapsed_folders;
            const bool was_collapsed = std::ranges::find(list, folder) != list.end();
            std::erase(list, folder);
            if (!was_collapsed) list.push_back(folder);
        },
        {app::SettingsEvent::None, app::SettingsSave::Debounced});
    if (auto sidebar = w->sidebar.get()) rebuild_sidebar(sidebar, w);
}

}  // namespace window
