#include "ui/window/chooser.hpp"

#include "ui/window/main_window.hpp"

// Placeholders until the chooser exists: no popover opens, so nothing is
// chosen, matched or created.

void window::chooser::show_server_chooser(const WindowPtr&, std::function<void(std::string)>) {}
std::optional<window::chooser::AdhocTarget> window::chooser::parse_adhoc_target(std::string_view) {
    return std::nullopt;
}
std::optional<std::string> window::chooser::create_adhoc_relay(ServerChooser&, const AdhocTarget&) {
    return std::nullopt;
}
std::vector<std::string> window::chooser::matching_relay_ids(const ServerChooser&) { return {}; }
void window::chooser::choose(const ChooserPtr&, std::optional<std::string>) {}
