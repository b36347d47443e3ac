/*
 * Keeps the window's tabs and panes in step with focus, pane styling and the status bar. Tabs are
 * found by id or by page in the window's tab list, while order and selection come from the tab
 * view. Panes are looked up in each tab's pane list, and the focused one is the layout's focused
 * id. tab_state_changed is the shared refresh after a change: it restyles the changed tab's panes,
 * then updates the sync badge and status line, both of which read the selected tab. on_pane_focus
 * records the focus in the layout before that refresh.
 */
#include "ui/window/tab_model.hpp"

#include "ui/applied.hpp"
#include "ui/markup.hpp"
#include "ui/window/main_window_record.hpp"

#include "base/text.hpp"
#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"

#include <algorithm>
#include <string>

namespace window {

namespace {

constexpr double MIN_DIM = 0.5;
constexpr double MAX_DIM = 1.0;
// At or above this a dimmed pane is indistinguishable from a lit one, so
// nothing is dimmed; the focused pane is still marked.
constexpr double NO_DIM_FROM = 0.999;

// Each call adds or removes every focus class and sets the opacity, so no class from an earlier
// state stays behind.
void set_focus_classes(GtkWidget* widget, bool focused, bool inactive, double opacity) {
    for (const char* name : {"pane-focused", "focused"}) {
        if (focused) gtk_widget_add_css_class(widget, name);
        else gtk_widget_remove_css_class(widget, name);
    }
    if (inactive) gtk_widget_add_css_class(widget, "pane-inactive");
    else gtk_widget_remove_css_class(widget, "pane-inactive");
    gtk_widget_set_opacity(widget, opacity);
}

std::string status_text(const MainWindow& w) {
    auto tab = selected_tab(w);
    // Three cases give the same ready text: no selected tab, no focused pane, or a pane whose
    // relay is no longer in the store.
    if (!tab) return "Bereit – kein aktives Terminal";
    auto pane = focused_pane(*tab);
    if (!pane) return "Bereit – kein aktives Terminal";
    const std::size_t pane_count = tab->panes.borrow()->size();
    auto store = w.app->store.borrow();
    const Connection* relay = store::connection_by_id(*store, pane->connection_id);
    if (!relay) return "Bereit – kein aktives Terminal";
    const std::string user = effective_folder_user(*store, relay->group, relay->user);
    const std::string target = shown_target(user, relay->host, relay->port);
    // The pane part appears only with two or more panes. With 3 panes and sync on it reads " · 3
    // Bereiche (SYNC)"; with one pane it is empty.
    const std::string panes = pane_count < 2 ? std::string()
                                             : " · " + std::to_string(pane_count) + " Bereiche" +
                                                   (tab->sync ? " (SYNC)" : "");
    return markup::one_line("● " + bidi_isolate(relay->name) + " (" + target + ")" + panes);
}

void update_status_line(const MainWindow& w) {
    // The settings are copied, so the store borrow ends with this statement and is not held while
    // status_text borrows the store again.
    Settings settings = w.app->store.borrow()->settings;
    // Zen mode hides the bar whatever the setting says. While it is hidden the labels are not
    // rewritten, and they are filled again on the next refresh that shows it.
    const bool visible = settings.show_statusbar && !w.zen.get();
    gtk_widget_set_visible(GTK_WIDGET(w.statusbar.get()), visible);
    if (!visible) return;
    gtk_label_set_text(w.status_left.get(), status_text(w).c_str());
    // The size the terminals use: the stored one may lie outside what they take.
    const std::string right = markup::one_line(bidi_isolate(settings.theme_name) + " · " +
                                               bidi_isolate(settings.font_family) + " " +
                                               std::to_string(applied::terminal_font_size(settings.font_size)) +
                                               "pt");
    gtk_label_set_text(w.status_right.get(), right.c_str());
}

void update_sync_badge(const MainWindow& w) {
    auto tab = selected_tab(w);
    gtk_widget_set_visible(GTK_WIDGET(w.sync_badge.get()), tab && tab->sync);
}

}  // namespace
}  // namespace window

// This is a linear scan that returns null for an id whose tab is gone, and callers such as
// on_pane_focus test for that.
window::TabPtr window::tab_by_id(const MainWindow& w, std::uint64_t tab_id) {
    for (const auto& tab : *w.tabs.borrow())
        if (tab->id == tab_id) return tab;
    return nullptr;
}

window::TabPtr window::tab_for_page(const MainWindow& w, AdwTabPage* page) {
    if (!page) return nullptr;
    for (const auto& tab : *w.tabs.borrow())
        if (tab->page.get() == page) return tab;
    return nullptr;
}

window::TabPtr window::selected_tab(const MainWindow& w) {
    return tab_for_page(w, adw_tab_view_get_selected_page(w.tab_view.get()));
}

bool window::is_selected(const MainWindow& w, const TerminalTab& tab) {
    return adw_tab_view_get_selected_page(w.tab_view.get()) == tab.page.get();
}

// The selected tab wins. Otherwise the first match in tab view order is returned, not in tab list
// order. For example, if the relay is in tabs at positions 1 and 3 and 3 is selected, the result
// is 3.
window::TabPtr window::tab_showing_connection(const WindowPtr& w, std::string_view relay_id) {
    std::vector<TabPtr> ordered;
    int n = adw_tab_view_get_n_pages(w->tab_view.get());
    for (int i = 0; i < n; ++i)
        if (auto tab = tab_for_page(*w, adw_tab_view_get_nth_page(w->tab_view.get(), i))) ordered.push_back(tab);
    if (auto selected = selected_tab(*w); selected && tab_has_connection(relay_id, *selected)) return selected;
    for (const auto& tab : ordered)
        if (tab_has_connection(relay_id, *tab)) return tab;
    return nullptr;
}

bool window::tab_has_connection(std::string_view relay_id, const TerminalTab& tab) {
    auto panes = tab.panes.borrow();
    return std::ranges::any_of(*panes,
                               [relay_id](const auto& entry) { return entry.second->connection_id == relay_id; });
}

// Returns null when the id is not in the pane list, so focused_pane is null whenever the layout's
// focused id has no pane.
terminal::PanePtr window::pane_by_id(const TerminalTab& tab, layout::PaneId pane_id) {
    for (const auto& [id, pane] : *tab.panes.borrow())
        if (id == pane_id) return pane;
    return nullptr;
}

terminal::PanePtr window::focused_pane(const TerminalTab& tab) {
    return pane_by_id(tab, tab.layout.borrow()->focused);
}

// Returns the pane pointers in pane list order, and the pane list borrow is not kept past this
// call.
std::vector<terminal::PanePtr> window::tab_panes(const TerminalTab& tab) {
    std::vector<terminal::PanePtr> result;
    for (const auto& entry : *tab.panes.borrow()) result.push_back(entry.second);
    return result;
}

// An index at or past the page count is ignored.
void window::select_tab_by_index(const WindowPtr& w, unsigned index) {
    auto* view = w->tab_view.get();
    if (index < static_cast<unsigned>(adw_tab_view_get_n_pages(view)))
        adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, static_cast<int>(index)));
}

// Selection wraps around. With n=4 and position 0, delta -1 gives ((−1 % 4) + 4) % 4 = 3, the last
// page. With no selected page, position 0 is assumed.
bool window::select_tab_relative(const WindowPtr& w, int delta) {
    auto* view = w->tab_view.get();
    int n = adw_tab_view_get_n_pages(view);
    // With fewer than two pages there is nothing to switch to, so false tells the caller nothing
    // moved.
    if (n < 2) return false;
    AdwTabPage* selected = adw_tab_view_get_selected_page(view);
    int i = selected ? adw_tab_view_get_page_position(view, selected) : 0;
    int next = ((i + delta) % n + n) % n;
    adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, next));
    return true;
}

void window::focus_pane_terminal(const TerminalTab& tab) {
    if (auto pane = focused_pane(tab)) gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
}

// Only the selected tab grabs focus, so work in a background tab does not pull the keyboard focus
// to it.
void window::focus_terminal_if_shown(const MainWindow& w, const TerminalTab& tab) {
    if (is_selected(w, tab)) focus_pane_terminal(tab);
}

void window::update_pane_focus_styles(TerminalTab& tab) {
    auto panes = tab.panes.get();
    if (panes.empty()) return;
    auto pane0 = panes.front().second;
    // The dim value is read through the first pane's app store, and it applies to every pane of
    // the tab.
    const double dim = std::clamp(pane0->app->store.borrow()->settings.inactive_pane_dim, MIN_DIM, MAX_DIM);
    // A lone pane is neither marked focused nor dimmed, and it is drawn at full opacity.
    if (panes.size() == 1) {
        set_focus_classes(GTK_WIDGET(pane0->container.get()), false, false, 1.0);
        return;
    }
    const layout::PaneId focused = tab.layout.borrow()->focused;
    // With dim 0.7, unfocused panes get "pane-inactive" and opacity 0.7. With 0.9995, every pane
    // stays at 1.0 and only the focused one is marked.
    const bool dims = dim < NO_DIM_FROM;
    for (const auto& [id, pane] : panes) {
        const bool is_focused = id == focused;
        const bool inactive = dims && !is_focused;
        set_focus_classes(GTK_WIDGET(pane->container.get()), is_focused, inactive, inactive ? dim : 1.0);
    }
}

// A null tab skips the pane restyling, and only the badge and the status line are refreshed.
void window::tab_state_changed(const WindowPtr& w, TerminalTab* changed) {
    if (changed) update_pane_focus_styles(*changed);
    update_sync_badge(*w);
    update_status_line(*w);
}

void window::on_pane_focus(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId pane_id) {
    TabPtr tab = tab_by_id(*w, tab_id);
    // An unknown tab id still refreshes the badge and the status line, since tab_state_changed
    // accepts null.
    if (tab) layout::layout_focus(*tab->layout.borrow_mut(), pane_id);
    tab_state_changed(w, tab.get());
}
