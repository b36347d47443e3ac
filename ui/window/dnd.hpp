#pragma once
// Moving relays and folders by drag and drop (in the sidebar and the
// preferences' folder tree), and the relay delete confirmation.

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace window {

// What a row stands for.
struct DndItem {
    enum class Kind : std::uint8_t { Relay, Folder, Placeholder };
    Kind kind;
    std::string text;  // relay id, or folder path (also of a placeholder)
};

enum class DropZone : std::uint8_t { Above, Into, Below };

struct DropOutcome {
    enum class Kind : std::uint8_t { Moved, NeedsVault, Failed, Refused };
    Kind kind;
    std::optional<std::string> message;  // Moved: an optional confirmation; Failed: the error text
};

// "relais:{id}" or "folder:{path}"; none for anything else.
std::optional<DndItem> parse_dnd_payload(std::string_view payload);

void attach_drag_and_drop(GtkWidget* row, const app::StatePtr& state, DndItem item);
// The feedback while `payload` hovers the row at height `y`: the zone's class
// on the row and the move action, or no class and no action when the drop
// would be refused. The row's "motion" runs it with the drag's current value.
GdkDragAction on_drop_feedback(GtkWidget* row, std::string_view payload, const DndItem& target, double y);
bool can_drop(std::string_view payload, const DndItem& target);
DropOutcome apply_drop_move(app::AppState& state, std::string_view payload, const DndItem& target, DropZone zone);
bool handle_drop(const app::StatePtr& state, GtkWindow* window, std::string_view payload, const DndItem& target,
                 DropZone zone);
bool report_move_result(app::AppState& state, const DropOutcome& outcome);

void confirm_delete_relay(GtkWidget* parent, const app::StatePtr& state, std::string relay_id);
void delete_relay(GtkWidget* parent, const app::StatePtr& state, std::string relay_id, std::string relay_name);

}  // namespace window
