#include "ui/window/dnd.hpp"

std::optional<window::DndItem> window::parse_dnd_payload(std::string_view payload) {
    constexpr std::string_view relay = "relais:";
    constexpr std::string_view folder = "folder:";
    if (payload.size() > relay.size() && payload.starts_with(relay))
        return DndItem{DndItem::Kind::Relay, std::string(payload.substr(relay.size()))};
    if (payload.size() > folder.size() && payload.starts_with(folder))
        return DndItem{DndItem::Kind::Folder, std::string(payload.substr(folder.size()))};
    return std::nullopt;
}

// Placeholders until drag and drop exists: rows get no controllers, so no
// drop arrives; a drop that did would be refused and change nothing.

void window::attach_drag_and_drop(GtkWidget*, const app::StatePtr&, DndItem) {}
bool window::can_drop(std::string_view, const DndItem&) { return false; }
window::DropOutcome window::apply_drop_move(app::AppState&, std::string_view, const DndItem&, DropZone) {
    return {DropOutcome::Kind::Refused, std::nullopt};
}
bool window::handle_drop(const app::StatePtr&, GtkWindow*, std::string_view, const DndItem&, DropZone) {
    return false;
}
bool window::report_move_result(app::AppState&, const DropOutcome&) { return false; }

// Placeholders: without the question nothing is deleted, as if it had been
// answered "Abbrechen".
void window::confirm_delete_relay(GtkWidget*, const app::StatePtr&, std::string) {}
void window::delete_relay(GtkWidget*, const app::StatePtr&, std::string, std::string) {}
