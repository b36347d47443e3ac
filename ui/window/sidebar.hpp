#pragma once
// The sidebar: the folder tree with its relay rows, the search, and the
// buttons for a new relay and a new folder.

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace window {
struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;
using WeakWindow = std::weak_ptr<MainWindow>;

struct Sidebar {
    gobj::Ref<GtkBox> root;  // placed by the window build
    gobj::Ref<GtkSearchEntry> search;
    gobj::Ref<GtkBox> list;  // the folder sections
    // Sections of earlier builds, destroyed once the current one is drawn.
    std::vector<gobj::Ref<GtkWidget>> retired;
    int retired_frames = 0;
    bool retire_scheduled = false;
    WeakWindow window;
};
using SidebarPtr = std::shared_ptr<Sidebar>;

struct SidebarRelay {
    std::string relay_id;
    std::string name;
    std::string icon;
    std::optional<std::string> subtitle;
};

// One folder section of one build.
struct SidebarFolder {
    std::string path;
    std::string label;
    std::vector<SidebarRelay> relays;
    std::optional<std::string> folder_user;
    std::uint32_t depth = 0;
    std::size_t relay_count = 0;
    bool collapsed = false;
};

// Builds the widgets, connects the handlers and fills the list once.
SidebarPtr build_sidebar(const WindowPtr& window);
void rebuild_sidebar(const SidebarPtr& sidebar, const WindowPtr& window);
std::vector<SidebarFolder> filter_sidebar(app::AppState& state, std::string_view search);

namespace sidebar {
void toggle_folder_collapsed(const WindowPtr& window, const std::string& folder);
}

}  // namespace window
