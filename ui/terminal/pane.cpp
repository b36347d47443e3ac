// A pane's life: its widgets, the start of ssh in it, what its terminal's
// signals do, and the registries of the main thread that outlive it.

#include "ui/terminal/terminal.hpp"

#include "ui/terminal/appearance.hpp"
#include "ui/terminal/session.hpp"

#include "core/store/credentials.hpp"

#include <vte/vte.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Registries of the main thread for the whole run.
thread_local std::shared_ptr<askpass::AskpassServer> askpass_server;
thread_local std::vector<std::weak_ptr<terminal::TerminalPane>> panes;
// Terminals whose child is still being reaped. When the thread ends they
// are let go from a copy: a terminal let go can report its child's exit at
// once, and that report edits this list again.
struct HungUpTerminals {
    std::vector<gobj::Ref<VteTerminal>> list;
    HungUpTerminals() = default;
    HungUpTerminals(const HungUpTerminals&) = delete;
    HungUpTerminals& operator=(const HungUpTerminals&) = delete;
    ~HungUpTerminals() {
        auto last = std::move(list);
        last.clear();
    }
};
thread_local HungUpTerminals hung_up;
// Outer empty: not probed yet; inner empty: ssh -V gave no version.
thread_local std::optional<std::optional<OpenSshVersion>> ssh_version;

void register_pane(const terminal::PanePtr& pane) {
    std::erase_if(panes, [](const auto& weak) { return weak.expired(); });
    panes.emplace_back(pane);
}

void release_hung_up_terminal(VteTerminal* terminal) {
    std::vector<gobj::Ref<VteTerminal>> kept;
    std::vector<gobj::Ref<VteTerminal>> released;
    for (auto& held : hung_up.list) (held.get() == terminal ? released : kept).push_back(std::move(held));
    hung_up.list = std::move(kept);
    // The list may hold the last reference while the terminal is still in
    // its "child-exited" emission; it goes once that emission is over.
    if (!released.empty()) gobj::idle_add([released = std::move(released)] { return false; });
}

Settings current_settings(app::AppState& state) { return state.store.borrow()->settings; }

// Asks the broker whether the ticket ran out unused, withdrawing it when it
// is still pending; without a broker it does not count as expired.
bool withdraw_ticket(const std::optional<askpass::AskpassTicket>& ticket) {
    if (!ticket || !askpass_server) return false;
    return askpass::ticket_expired_unused(*askpass_server, ticket->ticket) == true;
}

// The signal's size, not the text up to its first NUL: Ctrl+@ and
// Ctrl+Space commit a single NUL byte, which synchronised input must pass
// on like any other key. But the text is a string parameter, which GObject
// copies up to its first NUL for the handler, so the buffer ends right
// after that NUL whatever the size says; reading further would run past
// it (VTE 0.70, a commit of "a\0b" with size 3 arrives in a 2-byte buffer).
std::string_view committed_bytes(const char* text, guint size) {
    if (!text) return {};
    return std::string_view(text, std::min<std::size_t>(size, std::strlen(text) + 1));
}

using WeakPane = std::weak_ptr<terminal::TerminalPane>;

// VTE sends the child more than the user's input, and says so with
// "commit" every time: its own answers to the remote program's queries
// (cursor position, device attributes, colours, DECRQSS), focus and mouse
// reports. Only input counts for synchronised input; an answer mirrored
// into another session arrives there as if typed. VTE 0.70 gives input
// three ways, each told apart here by what is running when it commits:
// its key controller handling a key (keys, and an input method that
// commits at once), a commit of its input method (one that commits later,
// such as IBus), or our own paste, which is passed on as its text instead.

// VTE's key controller; nothing else of its reaches the child while that
// controller handles an event.
gobj::Ref<GtkEventController> vte_key_controller(GtkWidget* terminal) {
    auto controllers = gobj::Ref<GListModel>::take_full(gtk_widget_observe_controllers(terminal));
    const guint n = g_list_model_get_n_items(controllers.get());
    for (guint i = 0; i < n; ++i) {
        auto controller =
            gobj::Ref<GtkEventController>::take_full(GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        if (g_strcmp0(gtk_event_controller_get_name(controller.get()), "vte-key-controller") == 0) return controller;
    }
    g_warning("VTE-Tastensteuerung nicht gefunden: synchronisierte Eingabe sendet nichts");
    return nullptr;
}

// VTE keeps its input-method context to itself; each one is learnt here
// from its first commit, before VTE's own handler sees that commit.
thread_local std::vector<gobj::WeakRef<GtkIMContext>> terminal_input_methods;

gboolean learn_terminal_input_method(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer) {
    if (n_values < 1) return TRUE;
    auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_IM_MULTICONTEXT(object)) return TRUE;
    GtkInputPurpose purpose = GTK_INPUT_PURPOSE_FREE_FORM;
    g_object_get(object, "input-purpose", &purpose, nullptr);
    if (purpose != GTK_INPUT_PURPOSE_TERMINAL) return TRUE;
    std::erase_if(terminal_input_methods, [](const auto& weak) { return !weak.alive(); });
    for (const auto& weak : terminal_input_methods)
        if (weak.lock().get() == GTK_IM_CONTEXT(object)) return TRUE;
    terminal_input_methods.emplace_back(GTK_IM_CONTEXT(object));
    return TRUE;
}

guint input_method_commit_signal() {
    static const guint id = [] {
        // Kept for the whole run, as the hook is: signals of a class exist
        // only while the class does.
        g_type_class_ref(GTK_TYPE_IM_CONTEXT);
        const guint commit = g_signal_lookup("commit", GTK_TYPE_IM_CONTEXT);
        g_signal_add_emission_hook(commit, 0, &learn_terminal_input_method, nullptr, nullptr);
        return commit;
    }();
    return id;
}

bool input_method_committing() {
    const guint commit = input_method_commit_signal();
    for (const auto& weak : terminal_input_methods) {
        auto context = weak.lock();
        if (!context) continue;
        const GSignalInvocationHint* hint = g_signal_get_invocation_hint(context.get());
        if (hint && hint->signal_id == commit) return true;
    }
    return false;
}

bool is_typed_input(GtkEventController* vte_keys) {
    return (vte_keys && gtk_event_controller_get_current_event(vte_keys)) || input_method_committing();
}

// Read here rather than by VTE, whose own paste arrives later with nothing
// to tell it from an answer to a query.
void paste_from(const terminal::PanePtr& pane, GdkClipboard* clipboard) {
    const auto ready = gobj::async_once([weak = WeakPane(pane)](GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        gobj::CharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &raw));
        gobj::ErrorPtr error(raw);
        auto pane = weak.lock();
        if (!pane || pane->closed || !pane->terminal) return;
        if (!text) {
            gtk_widget_error_bell(GTK_WIDGET(pane->terminal.get()));
            return;
        }
        // VTE applies bracketed paste and its filtering of control bytes.
        ++pane->pasting;
        vte_terminal_paste_text(pane->terminal.get(), text.get());
        --pane->pasting;
        if (auto callback = pane->on_paste.get()) (*callback)(text.get());
    });
    gdk_clipboard_read_text_async(clipboard, nullptr, ready.callback, ready.data);
}

bool is_primary_paste_key(guint keyval, GdkModifierType state) {
    return (keyval == GDK_KEY_Insert || keyval == GDK_KEY_KP_Insert) && (state & GDK_SHIFT_MASK) &&
           !(state & GDK_CONTROL_MASK);
}

// ssh ends with 255 for its own errors (a name that does not resolve, a
// refused connection, a failed login, a changed host key, a dropped
// connection) and otherwise with the remote shell's status. 255 does not
// always mean a failure, though: a remote `exit 255` gives it as well, and
// so does an ssh that SIGTERM or SIGHUP ends once its session is up
// (OpenSSH 9.2 catches both and exits with 255). Such panes stay as well,
// until Enter closes them. VTE 0.70 reports the wait status, not the exit
// code; a signal that kills ssh itself is no failure of ssh's own.
bool ssh_failed(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 255; }

// Undoes, without clearing ssh's output, what the remote side may have left
// that hides lines fed below it: CAN ends a sequence left open (an
// unterminated title or DCS string swallows all that follows); leaving the
// alternate screen brings back the screen and cursor of ssh's output, the
// cursor saved first since VTE 0.70 restores the last saved one even when
// the normal screen is shown; the scrolling region is reset between saving
// and restoring the cursor, since setting it homes the cursor, so that two
// lines below a narrow region do not land on one row; then plain
// attributes (nothing concealed, no colour equal to the background) in the
// ASCII set, wrapping and the cursor on, and the theme's default colours
// back from any the remote set.
constexpr std::string_view unhide_bytes = "\x18"
                                          "\x1b" "7\x1b[?1049l"
                                          "\x1b" "7\x1b[r\x1b" "8"
                                          "\x1b[0m\x1b(B\x0f"
                                          "\x1b[?7h\x1b[?25h"
                                          "\x1b]110\x1b\\\x1b]111\x1b\\";

void feed_bytes(VteTerminal* terminal, std::string_view bytes) {
    vte_terminal_feed(terminal, bytes.data(), static_cast<gssize>(bytes.size()));
}

// No session will run in the pane any more: its start was refused, or its
// ssh gave up. It stays with the message, readable whatever the remote side
// left behind, until Enter in it closes it as an ended session's exit does.
void leave_without_session(terminal::TerminalPane& pane, std::string_view message) {
    pane.dead = true;
    if (pane.terminal) feed_bytes(pane.terminal.get(), unhide_bytes);
    terminal::feed_message(pane, message);
    if (pane.terminal) feed_bytes(pane.terminal.get(), "Eingabetaste schließt den Bereich.\r\n");
}

void on_spawn_finished(VteTerminal*, GPid pid, GError* error, gpointer data) {
    std::unique_ptr<WeakPane> weak(static_cast<WeakPane*>(data));
    auto pane = weak->lock();
    if (!pane) return;
    if (error) {
        withdraw_ticket(pane->pending_ticket.take());
        leave_without_session(*pane, std::string("ssh konnte nicht gestartet werden: ") + error->message);
        return;
    }
    pane->child_pid.set(pid);
}

void connect_signals(const terminal::PanePtr& pane) {
    VteTerminal* term = pane->terminal.get();
    std::weak_ptr<terminal::TerminalPane> weak = pane;

    gobj::connect(term, "child-exited", [weak](VteTerminal* terminal, int status) {
        release_hung_up_terminal(terminal);
        auto pane = weak.lock();
        if (!pane) return;
        pane->child_pid.set(std::nullopt);
        const bool expired = withdraw_ticket(pane->pending_ticket.take());
        if (pane->closed) return;
        if (expired && status != 0)
            app::show_message(*pane->app,
                              "Das Passwort-Ticket ist abgelaufen (60 s) – bitte die Verbindung neu öffnen.");
        if (ssh_failed(status)) {
            leave_without_session(*pane, "ssh beendet mit Status 255");
            return;
        }
        if (auto callback = pane->on_exit.get()) (*callback)();
    });
    gobj::connect(term, "notify::has-focus",
                  gobj::while_alive(weak, [](const terminal::PanePtr& pane, GObject* object, GParamSpec*) {
                      if (!gtk_widget_has_focus(GTK_WIDGET(object))) return;
                      if (auto callback = pane->on_focus.get()) (*callback)();
                  }));
    gobj::connect(term, "selection-changed",
                  gobj::while_alive(weak, [](const terminal::PanePtr& pane, VteTerminal* terminal) {
                      terminal::on_selection_changed(terminal, app::current_keymap(*pane->app)->clipboard);
                  }));
    input_method_commit_signal();
    gobj::connect(term, "commit",
                  gobj::while_alive(weak, [keys = vte_key_controller(GTK_WIDGET(term))](
                                              const terminal::PanePtr& pane, VteTerminal*, gchar* text, guint size) {
                      if (pane->pasting > 0 || !is_typed_input(keys.get())) return;
                      if (auto callback = pane->on_commit.get()) (*callback)(committed_bytes(text, size));
                  }));
    // Ctrl+Shift+Insert and vte_terminal_paste_clipboard both come here.
    gobj::connect(term, "paste-clipboard", gobj::while_alive(weak, [](const terminal::PanePtr& pane, VteTerminal* t) {
                      g_signal_stop_emission_by_name(t, "paste-clipboard");
                      paste_from(pane, gtk_widget_get_clipboard(GTK_WIDGET(t)));
                  }));

    GtkEventController* keys = gtk_event_controller_key_new();
    gobj::connect(keys, "key-pressed",
                  gobj::while_alive(weak, [](const terminal::PanePtr& pane, GtkEventControllerKey*, guint keyval,
                                             guint keycode, GdkModifierType state) -> gboolean {
                      // Only a key pressed in this pane: input mirrored from
                      // another pane of a synchronised tab comes as bytes.
                      // It closes on the release: closed at the press, the
                      // key's repeats would go to the pane that takes the
                      // focus and enter a line typed there.
                      if (pane->dead && terminal::is_enter(keyval)) {
                          pane->closing_key = keycode;
                          return GDK_EVENT_STOP;
                      }
                      // Held for the call: what the key runs may change the settings.
                      const auto keys = app::current_keymap(*pane->app);
                      if (terminal::handle_terminal_key(pane->terminal.get(), keys->clipboard, keyval, state))
                          return GDK_EVENT_STOP;
                      // VTE's own Shift+Insert reads the selection itself.
                      if (is_primary_paste_key(keyval, state)) {
                          paste_from(pane, gtk_widget_get_primary_clipboard(GTK_WIDGET(pane->terminal.get())));
                          return GDK_EVENT_STOP;
                      }
                      return GDK_EVENT_PROPAGATE;
                  }));
    gobj::connect(keys, "key-released",
                  gobj::while_alive(weak, [](const terminal::PanePtr& pane, GtkEventControllerKey*, guint,
                                             guint keycode, GdkModifierType) {
                      if (pane->closing_key != keycode) return;
                      pane->closing_key.reset();
                      if (auto callback = pane->on_exit.get()) (*callback)();
                  }));
    gtk_widget_add_controller(GTK_WIDGET(term), keys);
}

}  // namespace

void terminal::TerminalPane::set_on_exit(std::function<void()> callback) {
    on_exit.set(std::make_shared<std::function<void()>>(std::move(callback)));
}
void terminal::TerminalPane::set_on_focus(std::function<void()> callback) {
    on_focus.set(std::make_shared<std::function<void()>>(std::move(callback)));
}
void terminal::TerminalPane::set_on_commit(std::function<void(std::string_view)> callback) {
    on_commit.set(std::make_shared<std::function<void(std::string_view)>>(std::move(callback)));
}
void terminal::TerminalPane::set_on_paste(std::function<void(std::string_view)> callback) {
    on_paste.set(std::make_shared<std::function<void(std::string_view)>>(std::move(callback)));
}

terminal::PanePtr terminal::create_session(const app::StatePtr& state, std::string connection_id) {
    auto term = gobj::Ref<VteTerminal>::adopt(VTE_TERMINAL(vte_terminal_new()));
    GtkWidget* term_widget = GTK_WIDGET(term.get());
    gtk_widget_set_hexpand(term_widget, TRUE);
    gtk_widget_set_vexpand(term_widget, TRUE);
    gtk_widget_set_focusable(term_widget, TRUE);
    vte_terminal_set_mouse_autohide(term.get(), TRUE);
    vte_terminal_set_allow_hyperlink(term.get(), TRUE);
    vte_terminal_set_audible_bell(term.get(), FALSE);
    vte_terminal_set_scrollback_lines(term.get(), 10000);
    vte_terminal_set_enable_sixel(term.get(), TRUE);

    auto scroller = gobj::Ref<GtkScrolledWindow>::adopt(GTK_SCROLLED_WINDOW(gtk_scrolled_window_new()));
    gtk_widget_set_hexpand(GTK_WIDGET(scroller.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(scroller.get()), TRUE);
    gtk_scrolled_window_set_child(scroller.get(), term_widget);

    auto box = gobj::Ref<GtkBox>::adopt(GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_widget_add_css_class(GTK_WIDGET(box.get()), "terminal-pane");
    gtk_widget_set_hexpand(GTK_WIDGET(box.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(box.get()), TRUE);
    gtk_box_append(box.get(), GTK_WIDGET(scroller.get()));

    auto pane = std::make_shared<TerminalPane>();
    pane->connection_id = std::move(connection_id);
    pane->app = state;
    pane->container = std::move(box);
    pane->scroller = std::move(scroller);
    pane->terminal = std::move(term);
    register_pane(pane);

    const Settings settings = current_settings(*state);
    apply_appearance(pane->scroller.get(), pane->terminal.get(), settings,
                     active_terminal_theme(*state, settings.theme_name));
    connect_signals(pane);

    CoreResult<ResolvedConnection> resolved = [&] {
        auto store = state->store.borrow();
        return store::connection_credentials(*store, pane->connection_id);
    }();
    if (!resolved) {
        leave_without_session(*pane, core_error_display(resolved.error()));
        return pane;
    }

    std::optional<askpass::AskpassTicket> ticket;
    if (resolved->password) {
        if (!ssh_version) ssh_version = ssh::probe_ssh_version();
        if (auto refusal = openssh_refusal(*ssh_version)) {
            leave_without_session(*pane, *refusal);
            return pane;
        }
        if (!askpass_server) {
            const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
            if (!runtime_dir || !*runtime_dir) {
                leave_without_session(*pane, "Passwortanmeldung nicht möglich: XDG_RUNTIME_DIR ist nicht gesetzt – "
                                             "bitte Schlüssel verwenden");
                return pane;
            }
            auto started = askpass::start_session_server(runtime_dir);
            if (!started) {
                leave_without_session(*pane, core_error_display(started.error()));
                return pane;
            }
            store_askpass_server(std::make_shared<askpass::AskpassServer>(std::move(*started)));
        }
        ticket = askpass::issue_ticket(*askpass_server, SecretString(*resolved->password));
    }

    auto command = build_session_command(*resolved, ticket, askpass_server.get());
    if (!command) {
        leave_without_session(*pane, core_error_display(command.error()));
        return pane;
    }
    for (const auto& warning : command->warnings) app::show_message(*state, warning);
    pane->pending_ticket.set(std::move(ticket));

    std::vector<std::string> env = child_environment(environ, *command);
    std::vector<char*> envv;
    envv.reserve(env.size() + 1);
    for (auto& entry : env) envv.push_back(entry.data());
    envv.push_back(nullptr);
    std::vector<char*> argv;
    argv.reserve(command->argv.size() + 1);
    for (auto& arg : command->argv) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const char* home = std::getenv("HOME");
    std::string working_dir = home && g_utf8_validate(home, -1, nullptr) ? home : "/";

    // Without VTE_SPAWN_NO_PARENT_ENVV, VTE merges this process's whole
    // environment back in, and the names removed above (another relay's
    // askpass variables, TRAVENA_*) would reach ssh after all.
    vte_terminal_spawn_async(pane->terminal.get(), VTE_PTY_DEFAULT, working_dir.c_str(), argv.data(), envv.data(),
                             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | VTE_SPAWN_NO_PARENT_ENVV), nullptr,
                             nullptr, nullptr, -1, nullptr, &on_spawn_finished,
                             new WeakPane(pane));
    return pane;
}

void terminal::feed_message(TerminalPane& pane, std::string_view text) {
    if (pane.terminal) {
        const std::string bytes = message_bytes(text);
        vte_terminal_feed(pane.terminal.get(), bytes.data(), static_cast<gssize>(bytes.size()));
    }
    app::show_message(*pane.app, text);
}

void terminal::apply_theme_to_terminals(const app::StatePtr& state) {
    const Settings settings = current_settings(*state);
    const theme::Theme theme = active_terminal_theme(*state, settings.theme_name);
    std::erase_if(panes, [](const auto& weak) { return weak.expired(); });
    // A copy: nothing that re-theming runs may change the list under us.
    const auto live = panes;
    for (const auto& weak : live)
        if (auto pane = weak.lock(); pane && pane->terminal)
            apply_appearance(pane->scroller.get(), pane->terminal.get(), settings, theme);
}

void terminal::shutdown_askpass() {
    // Taken out first: the server's destructor joins its listener, and
    // nothing may find the slot half-emptied meanwhile.
    if (auto server = std::exchange(askpass_server, nullptr)) askpass::clear_tickets(*server);
}

void terminal::store_askpass_server(std::shared_ptr<askpass::AskpassServer> server) {
    // The previous server is released only after the slot holds the new one.
    auto previous = std::exchange(askpass_server, std::move(server));
}

void terminal::hold_hung_up_terminal(const TerminalPane& pane) {
    if (pane.terminal) hung_up.list.push_back(pane.terminal);
}
