#include "ui/terminal.hpp"

#include "ui/theme_css.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Registries of the main thread for the whole run.
thread_local std::shared_ptr<askpass::AskpassServer> askpass_server;
thread_local std::vector<std::weak_ptr<terminal::TerminalPane>> panes;
thread_local std::vector<gobj::Ref<VteTerminal>> hung_up;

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

// Placeholder until sessions exist: a pane with its outer box only, no
// terminal and no ssh child.
terminal::PanePtr terminal::create_session(const app::StatePtr& state, std::string connection_id) {
    auto pane = std::make_shared<TerminalPane>();
    pane->connection_id = std::move(connection_id);
    pane->app = state;
    pane->container = gobj::Ref<GtkBox>::adopt(GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_widget_add_css_class(GTK_WIDGET(pane->container.get()), "terminal-pane");
    register_pane(pane);
    return pane;
}

// Placeholder: the toast half; the terminal half comes with the terminal.
void terminal::feed_message(TerminalPane& pane, std::string_view text) { app::show_message(*pane.app, text); }

// Placeholder: no pane has a terminal to colour yet.
void terminal::apply_theme_to_terminals(const app::StatePtr&) {}

void terminal::shutdown_askpass() {
    // Taken out first: the server's destructor joins its listener, and
    // nothing may find the slot half-emptied meanwhile.
    if (auto server = std::exchange(askpass_server, nullptr)) askpass::clear_tickets(*server);
}

void terminal::register_pane(const PanePtr& pane) {
    std::erase_if(panes, [](const auto& weak) { return weak.expired(); });
    panes.emplace_back(pane);
}

void terminal::store_askpass_server(std::shared_ptr<askpass::AskpassServer> server) {
    askpass_server = std::move(server);
}

void terminal::hold_hung_up_terminal(const TerminalPane& pane) {
    if (pane.terminal) hung_up.push_back(pane.terminal);
}

void terminal::release_hung_up_terminal(VteTerminal* terminal) {
    std::erase_if(hung_up, [terminal](const auto& held) { return held.get() == terminal; });
}

theme::Theme terminal::active_terminal_theme(app::AppState& state, std::string_view theme_name) {
    auto set = theme_css::load_theme_set(state);
    return theme::theme_by_name(set, theme_name);
}

// Placeholders until terminals exist: nothing to colour, no key consumed,
// nothing copied.
void terminal::apply_appearance(GtkScrolledWindow*, VteTerminal*, const Settings&, const theme::Theme&) {}
bool terminal::handle_terminal_key(VteTerminal*, const Settings&, guint, GdkModifierType) { return false; }
void terminal::on_selection_changed(VteTerminal*, const Settings&) {}
