/*
 * Lets sidebar rows for relays and folders be reordered by drag and drop, and deletes relays after
 * a question. Each row gets a drop target and, unless it is a placeholder, a drag source offering
 * a string payload; during motion the target marks the drop zone with one CSS class, and on drop
 * it parses the payload, computes the zone from the pointer's height in the row and calls
 * handle_drop. apply_drop_move checks the pair with can_drop and changes the store; a locked vault
 * sends the move, or a deletion, behind the unlock gate, which retries it after unlocking.
 */
#include "ui/window/dnd.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/question.hpp"
#include "ui/dialogs/routing.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/gobj.hpp"

#include "core/error.hpp"
#include "core/folders.hpp"
#include "core/messages.hpp"
#include "core/store/relays.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace window {

namespace {

using WeakState = std::weak_ptr<app::AppState>;

// Indexed by zone_class in Above, Into, Below order; clear_zone_classes removes all three, so at
// most one marks a row.
constexpr std::array<const char*, 3> ZONE_CLASSES = {"dnd-drop-above", "dnd-drop-into", "dnd-drop-below"};

const char* zone_class(DropZone zone) {
    switch (zone) {
    case DropZone::Above: return ZONE_CLASSES[0];
    case DropZone::Into: return ZONE_CLASSES[1];
    case DropZone::Below: return ZONE_CLASSES[2];
    }
    // Only a value outside the three zones reaches here, and it shows as Into.
    return ZONE_CLASSES[1];
}

void clear_zone_classes(GtkWidget* row) {
    for (const char* cls : ZONE_CLASSES) gtk_widget_remove_css_class(row, cls);
}

// The prefixes must match those parse_dnd_payload accepts; a placeholder would get the folder
// prefix, but placeholders get no drag source.
std::string payload_of(const DndItem& item) {
    return (item.kind == DndItem::Kind::Relay ? "relais:" : "folder:") + item.text;
}

// A row that has not been laid out yet reports 0; treating it as one pixel
// keeps the thresholds ordered.
DropZone zone_at(const DndItem& dragged, const DndItem& target, double y, double height) {
    // Example with a 40-pixel row: on a relay row, y 25 is at or past 20, so Below; a folder
    // dragged over a folder row is Above under y 10, Below from y 30 and Into between; a relay
    // dragged over a folder row is always Into.
    const double h = std::max(height, 1.0);
    switch (target.kind) {
    case DndItem::Kind::Relay: return y >= 0.5 * h ? DropZone::Below : DropZone::Above;
    case DndItem::Kind::Placeholder: return DropZone::Into;
    case DndItem::Kind::Folder:
        if (dragged.kind == DndItem::Kind::Relay) return DropZone::Into;
        if (y < 0.25 * h) return DropZone::Above;
        if (y >= (h * 3) * 0.25) return DropZone::Below;
        return DropZone::Into;
    }
    return DropZone::Into;
}

DropOutcome outcome_of_error(const CoreError& error) {
    // A locked vault is no failure here: it yields NeedsVault without text so the caller can open
    // the gate; every other error carries its display text.
    if (error.kind == CoreError::Kind::VaultLocked) return {DropOutcome::Kind::NeedsVault, std::nullopt};
    return {DropOutcome::Kind::Failed, core_error_display(error)};
}

constexpr DropOutcome REFUSED{DropOutcome::Kind::Refused, std::nullopt};

DropOutcome move_relay(app::AppState& state, const std::string& id, const DndItem& target, DropZone zone) {
    using Kind = RelayMoveTarget::Kind;
    // Only Above or Below on a relay, Into on a folder (that folder's start) or Into on a
    // placeholder (that folder's end) give a target; every other pairing stays empty and is
    // refused.
    std::optional<RelayMoveTarget> where;
    switch (target.kind) {
    case DndItem::Kind::Relay:
        if (zone == DropZone::Above) where = RelayMoveTarget{Kind::BeforeRelay, target.text};
        else if (zone == DropZone::Below) where = RelayMoveTarget{Kind::AfterRelay, target.text};
        break;
    case DndItem::Kind::Folder:
        if (zone == DropZone::Into) where = RelayMoveTarget{Kind::FolderStart, target.text};
        break;
    case DndItem::Kind::Placeholder:
        if (zone == DropZone::Into) where = RelayMoveTarget{Kind::FolderEnd, target.text};
        break;
    }
    if (!where) return REFUSED;
    CoreResult<> moved;
    {
        // The store is borrowed mutably only for the move itself, so the borrow has ended before
        // the outcome is built.
        auto store = state.store.borrow_mut();
        moved = store::move_connection(*store, id, *where);
    }
    if (!moved) return outcome_of_error(moved.error());
    return {DropOutcome::Kind::Moved, std::nullopt};
}

DropOutcome move_folder(app::AppState& state, const std::string& path, const DndItem& target, DropZone zone) {
    using Kind = FolderMoveTarget::Kind;
    std::string anchor = target.text;
    // A folder dropped beside a relay is anchored on the relay's folder, landing before or after
    // it; it is refused when the relay is gone or its folder lies within the dragged one.
    if (target.kind == DndItem::Kind::Relay) {
        if (zone == DropZone::Into) return REFUSED;
        auto store = state.store.borrow();
        const Connection* relay = store::connection_by_id(*store, target.text);
        if (!relay || path_is_within(relay->group, path)) return REFUSED;
        anchor = relay->group;
    } else if (target.kind != DndItem::Kind::Folder) {
        return REFUSED;
    }
    const Kind kind = zone == DropZone::Above ? Kind::Before : zone == DropZone::Below ? Kind::After : Kind::Into;
    CoreResult<std::string> moved;
    {
        auto store = state.store.borrow_mut();
        moved = folders::move_folder(*store, path, FolderMoveTarget{kind, std::move(anchor)});
    }
    if (!moved) return outcome_of_error(moved.error());
    // When the folder's resulting path differs from the old one, for example after moving it into
    // another folder, the message names where it went.
    if (*moved != path) return {DropOutcome::Kind::Moved, msg_folder_moved_to(*moved)};
    return {DropOutcome::Kind::Moved, std::nullopt};
}

// The sidebar and the folder tree rebuild on this event, destroying the very
// row whose drop handler is still running; so the event waits for an idle
// pass after the handler has returned.
void inventory_changed_idle(const WeakState& weak) {
    // Returning false makes the idle callback run once; a state destroyed meanwhile gets no event.
    gobj::idle_add([weak] {
        if (auto state = weak.lock()) app::emit_state_event(*state, app::StateEvent::InventoryChanged);
        return false;
    });
}

// Where a move or deletion that needs the locked vault waits for it: the
// gate asks for the master password on `parent` and runs `operation` once
// after the vault was opened, or never when its dialog is dismissed.
void run_behind_vault_gate(GtkWidget* parent, const app::StatePtr& state, VaultUnlockReason reason,
                           std::function<void()> operation) {
    dialogs::vault_unlock::ensure_vault_unlocked(parent, state, reason, std::move(operation));
}

std::string current_payload(GtkDropTarget* target) {
    const GValue* value = gtk_drop_target_get_value(target);
    // Yields an empty string while no string value is there; parse_dnd_payload rejects that, so
    // the row then shows no zone.
    if (!value || !G_VALUE_HOLDS_STRING(value)) return {};
    const char* text = g_value_get_string(value);
    return text ? text : "";
}

void add_drag_source(GtkWidget* row, const DndItem& item) {
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_MOVE);
    gobj::connect(source, "prepare", [payload = payload_of(item)](GtkDragSource*, double, double) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, payload.c_str());
        GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
        g_value_unset(&value);
        return provider;
    });
    // The drag icon is a paintable of the row itself, held at 10,10; the row keeps the
    // dnd-dragging class until drag-end.
    gobj::connect(source, "drag-begin", [](GtkDragSource* self, GdkDrag*) {
        GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(self));
        auto icon = gobj::Ref<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
        gtk_drag_source_set_icon(self, icon.get(), 10, 10);
        gtk_widget_add_css_class(widget, "dnd-dragging");
    });
    gobj::connect(source, "drag-end", [](GtkDragSource* self, GdkDrag*, gboolean) {
        gtk_widget_remove_css_class(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(self)), "dnd-dragging");
    });
    gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(source));
}

void add_drop_target(GtkWidget* row, const WeakState& weak, const DndItem& item) {
    GtkDropTarget* target = gtk_drop_target_new(G_TYPE_STRING, GDK_ACTION_MOVE);
    // Preloading fetches the dragged string before the drop, so motion can read it through
    // current_payload and show a zone.
    gtk_drop_target_set_preload(target, TRUE);
    gobj::connect(target, "motion", [item](GtkDropTarget* self, double, double y) {
        GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(self));
        // Returning 0 refuses the drop at this row; GDK_ACTION_MOVE accepts it.
        return on_drop_feedback(widget, current_payload(self), item, y);
    });
    gobj::connect(target, "leave", [](GtkDropTarget* self) {
        clear_zone_classes(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(self)));
    });
    gobj::connect(target, "drop", [weak, item](GtkDropTarget* self, const GValue* value, double, double y) -> gboolean {
        GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(self));
        clear_zone_classes(widget);
        auto state = weak.lock();
        // A state that is gone, a non-string value or an unparsable payload refuses the drop.
        if (!state || !value || !G_VALUE_HOLDS_STRING(value) || !g_value_get_string(value)) return FALSE;
        std::string payload = g_value_get_string(value);
        auto dragged = parse_dnd_payload(payload);
        if (!dragged) return FALSE;
        const DropZone zone = zone_at(*dragged, item, y, gtk_widget_get_height(widget));
        GtkRoot* root = gtk_widget_get_root(widget);
        // When the root is no GtkWindow, handle_drop gets null and a move needing the vault is
        // reported instead of gated.
        GtkWindow* window = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
        return handle_drop(state, window, payload, item, zone);
    });
    gtk_widget_add_controller(row, GTK_EVENT_CONTROLLER(target));
}

// A parent that went away while the question was open leaves the message to
// the state's sinks.
void report_deletion(GtkWidget* parent, app::AppState& state, std::string_view text) {
    if (parent) dialogs::show_toast(parent, state, text);
    else app::show_message(state, text);
}

}  // namespace
}  // namespace window

// The text after the prefix must be non-empty: "folder:A/B" gives a Folder item with text A/B,
// while "relais:" alone gives nothing.
std::optional<window::DndItem> window::parse_dnd_payload(std::string_view payload) {
    constexpr std::string_view relay = "relais:";
    constexpr std::string_view folder = "folder:";
    if (payload.size() > relay.size() && payload.starts_with(relay))
        return DndItem{DndItem::Kind::Relay, std::string(payload.substr(relay.size()))};
    if (payload.size() > folder.size() && payload.starts_with(folder))
        return DndItem{DndItem::Kind::Folder, std::string(payload.substr(folder.size()))};
    return std::nullopt;
}

void window::attach_drag_and_drop(GtkWidget* row, const app::StatePtr& state, DndItem item) {
    // The rows are rebuilt after every inventory change while the state
    // lives on; a weak reference keeps a row from holding the state.
    if (item.kind != DndItem::Kind::Placeholder) add_drag_source(row, item);
    add_drop_target(row, WeakState(state), item);
}

// Clears the row's zone classes first, so a refused payload leaves none and an accepted one leaves
// just the current zone.
GdkDragAction window::on_drop_feedback(GtkWidget* row, std::string_view payload, const DndItem& target, double y) {
    clear_zone_classes(row);
    auto dragged = parse_dnd_payload(payload);
    if (!dragged || !can_drop(payload, target)) return GdkDragAction(0);
    gtk_widget_add_css_class(row, zone_class(zone_at(*dragged, target, y, gtk_widget_get_height(row))));
    return GDK_ACTION_MOVE;
}

// A relay may go onto any row but its own. A folder may go onto any relay row, which move_folder
// checks further, and onto a folder row only when that folder is not within the dragged one;
// placeholders take no folder.
bool window::can_drop(std::string_view payload, const DndItem& target) {
    auto dragged = parse_dnd_payload(payload);
    if (!dragged) return false;
    if (dragged->kind == DndItem::Kind::Relay)
        return target.kind != DndItem::Kind::Relay || target.text != dragged->text;
    switch (target.kind) {
    case DndItem::Kind::Relay: return true;
    case DndItem::Kind::Folder: return !path_is_within(target.text, dragged->text);
    case DndItem::Kind::Placeholder: return false;
    }
    return false;
}

window::DropOutcome window::apply_drop_move(app::AppState& state, std::string_view payload, const DndItem& target, DropZone zone) {
    auto dragged = parse_dnd_payload(payload);
    // Checked again with can_drop, since a retry after unlocking reaches here without the motion
    // feedback.
    if (!dragged || !can_drop(payload, target)) return REFUSED;
    if (dragged->kind == DndItem::Kind::Relay) return move_relay(state, dragged->text, target, zone);
    return move_folder(state, dragged->text, target, zone);
}

bool window::handle_drop(const app::StatePtr& state, GtkWindow* window, std::string_view payload, const DndItem& target,
                 DropZone zone) {
    DropOutcome outcome = apply_drop_move(*state, payload, target, zone);
    // With a window, NeedsVault opens the gate and the drop counts as taken now; once the vault is
    // open the whole move runs again, checks included, against the store as it then is. The unlock
    // reason follows the dragged kind.
    if (window && outcome.kind == DropOutcome::Kind::NeedsVault) {
        auto dragged = parse_dnd_payload(payload);
        const VaultUnlockReason reason = dragged && dragged->kind == DndItem::Kind::Relay
                                             ? VaultUnlockReason::MoveRelay
                                             : VaultUnlockReason::FolderCredentials;
        run_behind_vault_gate(GTK_WIDGET(window), state, reason,
                              [state, payload = std::string(payload), target, zone] {
                                  report_move_result(*state, apply_drop_move(*state, payload, target, zone));
                              });
        return true;
    }
    return report_move_result(*state, outcome);
}

// The result tells the drop target whether the drop was taken; only Moved returns true, and only
// Moved schedules the inventory change on idle.
bool window::report_move_result(app::AppState& state, const DropOutcome& outcome) {
    switch (outcome.kind) {
    case DropOutcome::Kind::Moved:
        if (outcome.message) app::show_message(state, *outcome.message);
        inventory_changed_idle(state.weak_from_this());
        return true;
    case DropOutcome::Kind::NeedsVault:
        app::show_message(state, core_error_display(CoreError::VaultLocked()));
        return false;
    case DropOutcome::Kind::Failed:
        app::show_message(state, outcome.message.value_or(""));
        return false;
    case DropOutcome::Kind::Refused:
        return false;
    }
    return false;
}

void window::confirm_delete_relay(GtkWidget* parent, const app::StatePtr& state, std::string relay_id) {
    std::string name;
    bool has_password = false;
    {
        auto store = state->store.borrow();
        const Connection* relay = store::connection_by_id(*store, relay_id);
        if (!relay) return;
        name = relay->name;
        // A non-empty password_ref picks the body that also mentions the stored password.
        has_password = !relay->password_ref.empty();
    }
    const char* body = has_password ? "Das Relais und sein gespeichertes Passwort werden entfernt."
                                    : "Das Relais wird aus der Liste entfernt.";
    // The question may outlive the row or page it was asked from; the
    // deletion then reports through the state's sinks.
    const std::string heading = msg_delete_relay_question(name);
    dialogs::ask_delete(parent, "relay-delete-dialog", heading, body,
                        [weak_parent = gobj::weak(parent), state, id = std::move(relay_id), name](const char* answer) {
                            // Only the "delete" answer deletes; any other answer, null included,
                            // does nothing.
                            if (!answer || std::string_view(answer) != "delete") return;
                            auto p = weak_parent.lock();
                            delete_relay(p.get(), state, id, name);
                        });
}

void window::delete_relay(GtkWidget* parent, const app::StatePtr& state, std::string relay_id, std::string relay_name) {
    CoreResult<> deleted;
    {
        auto store = state->store.borrow_mut();
        deleted = store::delete_connection(*store, relay_id);
    }
    // A locked vault defers the deletion behind the gate, which calls delete_relay again after
    // unlocking; the parent is held weakly, so the retry gets null once it is gone.
    if (!deleted && deleted.error().kind == CoreError::Kind::VaultLocked) {
        run_behind_vault_gate(parent, state, VaultUnlockReason::StorePasswords,
                              [weak_parent = gobj::weak(parent), state, relay_id, relay_name] {
                                  auto p = weak_parent.lock();
                                  delete_relay(p.get(), state, relay_id, relay_name);
                              });
        return;
    }
    if (!deleted) {
        report_deletion(parent, *state, core_error_display(deleted.error()));
        return;
    }
    // Unlike a drop, the inventory event is emitted at once here, before the result is reported.
    app::emit_state_event(*state, app::StateEvent::InventoryChanged);
    report_deletion(parent, *state, msg_relay_deleted(relay_name));
}
