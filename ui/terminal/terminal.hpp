#pragma once
// The terminal, as the rest of the interface sees it: one pane is a VTE
// terminal running ssh for one relay, with its colours, fonts and keys; the
// registries of the main thread outlive single panes (the askpass broker,
// every pane for re-theming, and terminals kept until their hung-up child is
// reaped). The only header of this folder that files outside it include.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/gobj.hpp"

#include "core/askpass/broker.hpp"
#include "core/keymap.hpp"
#include "core/model/settings.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

typedef struct _VteTerminal VteTerminal;

namespace terminal {

// Held strongly by tabs only; every signal handler of a pane holds it
// weakly. A handler that runs a callback takes its own reference to the
// callable and leaves the slot first, so the callback may replace callbacks
// or close the pane.
struct TerminalPane {
    std::string connection_id;
    app::StatePtr app;
    gobj::Ref<GtkBox> container;  // "terminal-pane"; what tabs and splits place
    gobj::Ref<GtkScrolledWindow> scroller;
    gobj::Ref<VteTerminal> terminal;
    ui::Cell<std::optional<pid_t>> child_pid;
    ui::Cell<std::optional<askpass::AskpassTicket>> pending_ticket;
    ui::Cell<std::shared_ptr<std::function<void()>>> on_exit;
    ui::Cell<std::shared_ptr<std::function<void()>>> on_focus;
    // Only what the user types or composes: never the terminal's own
    // answers to the remote program, nor a paste.
    ui::Cell<std::shared_ptr<std::function<void(std::string_view bytes)>>> on_commit;
    // The text the user pasted, as taken from the clipboard: the bytes the
    // terminal sent for it carry its own program's bracketed-paste framing.
    ui::Cell<std::shared_ptr<std::function<void(std::string_view text)>>> on_paste;
    bool closed = false;
    // No session will run here any more: its start was refused or its ssh
    // gave up (status 255). Enter pressed in it closes it through on_exit,
    // on the key's release. A pane whose spawn is still under way is not
    // dead.
    bool dead = false;
    // The key code of that Enter while it is held.
    std::optional<guint> closing_key;
    // Above zero while our own paste feeds the terminal.
    int pasting = 0;

    void set_on_exit(std::function<void()> callback);
    void set_on_focus(std::function<void()> callback);
    void set_on_commit(std::function<void(std::string_view bytes)> callback);
    void set_on_paste(std::function<void(std::string_view text)> callback);
};
using PanePtr = std::shared_ptr<TerminalPane>;

// Never fails: a pane whose ssh cannot start shows why, and so does one
// whose ssh gives up on its own (exit status 255); such a pane stays until
// Enter in it or the closing of its tab closes it.
PanePtr create_session(const app::StatePtr& state, std::string connection_id);
// In the terminal and as a toast.
void feed_message(TerminalPane& pane, std::string_view text);
void apply_theme_to_terminals(const app::StatePtr& state);
// Ends the askpass broker: its tickets are wiped and its socket goes.
void shutdown_askpass();

void store_askpass_server(std::shared_ptr<askpass::AskpassServer> server);
// Keeps the terminal of a pane whose child got SIGHUP until that child's
// "child-exited" has arrived, so the child is reaped.
void hold_hung_up_terminal(const TerminalPane& pane);

// Return, keypad Enter and ISO Enter: every key that enters a line.
bool is_enter(guint keyval);
// True when the key was consumed (zoom, copy, paste).
bool handle_terminal_key(VteTerminal* terminal, const keymap::ClipboardKeys& keys, guint keyval,
                         GdkModifierType state);
bool handle_terminal_key(VteTerminal* terminal, const Settings& settings, guint keyval, GdkModifierType state);
// The copy-on-select rule.
void on_selection_changed(VteTerminal* terminal, const keymap::ClipboardKeys& keys);

}  // namespace terminal
