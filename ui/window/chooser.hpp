#pragma once
// The relay chooser: a popover over the tab area with a search entry, the
// relays and an ad-hoc target typed as [user@]host[:port].

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace window {
struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;
}  // namespace window

namespace window::chooser {

struct ChooserRow {
    std::string search_key;               // lower-cased; empty on the duplicate row
    std::optional<std::string> relay_id;  // absent only on a duplicate row with no relay at all
    gobj::Ref<GtkListBoxRow> row;
    bool is_duplicate_row = false;
};

struct AdhocTarget {
    std::string user;  // empty when none was typed
    std::string host;
    std::uint16_t port = 22;
};

// One per open popover; it lives as long as its popover.
struct ServerChooser {
    std::vector<ChooserRow> rows;
    gobj::Ref<GtkPopover> popover;
    gobj::Ref<GtkSearchEntry> search;
    gobj::Ref<GtkListBox> list;
    std::function<void(std::string relay_id)> on_chooser_open;
    app::StatePtr app;
    gobj::Ref<GtkListBoxRow> adhoc_row;
    gobj::Ref<GtkLabel> adhoc_title;
    std::function<void()> close_hook;
    std::optional<AdhocTarget> adhoc_target;
    // The entry text the last search change saw, and its trimmed,
    // lower-cased form that the list filter looks for.
    std::string search_text;
    std::string query;
    bool closed = false;
};
using ChooserPtr = std::shared_ptr<ServerChooser>;

void show_server_chooser(const WindowPtr& window, std::function<void(std::string relay_id)> on_open);
std::optional<AdhocTarget> parse_adhoc_target(std::string_view text);
// A stored relay matching the target, or one created for it; none after a
// failed save.
std::optional<std::string> create_adhoc_relay(ServerChooser& chooser, const AdhocTarget& target);
std::vector<std::string> matching_relay_ids(const ServerChooser& chooser);
// Pops the popover down first, then runs the callback with `relay_id`.
void choose(const ChooserPtr& chooser, std::optional<std::string> relay_id);

}  // namespace window::chooser
