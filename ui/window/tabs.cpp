#include "ui/window/tabs.hpp"

#include "ui/gtypes.hpp"
#include "ui/window/main_window_private.hpp"
#include "ui/window/main_window_record.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tab_list.hpp"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace window {

namespace {

// Marks the pane closed before its child is hung up, so the exit that
// follows does not try to close a pane whose tab is already going. A pane
// still spawning has no pid: it is only marked, and its child, when the
// spawn completes, belongs to a terminal that is being dropped.
void hang_up_pane(terminal::TerminalPane& pane) {
    const bool was_closed = std::exchange(pane.closed, true);
    if (was_closed) return;
    if (auto pid = pane.child_pid.get()) {
        terminal::hold_hung_up_terminal(pane);
        (void)::kill(*pid, SIGHUP);
    }
}

void show_stack_page(const MainWindow& w) {
    const bool any = adw_tab_view_get_n_pages(w.tab_view.get()) > 0;
    gtk_stack_set_visible_child_name(w.stack.get(), any ? "tabs" : "empty");
}

}  // namespace
}  // namespace window

window::TabPtr window::tabs::add_tab(const WindowPtr& w, const terminal::PanePtr& pane, layout::PaneId pane_id,
                                     std::string relay_id) {
    auto root = gobj::own<GtkBox>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_hexpand(GTK_WIDGET(root.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(root.get()), TRUE);
    gtk_box_append(root.get(), GTK_WIDGET(pane->container.get()));

    // Appending the first page selects it before the record below exists;
    // the selection handler finds no tab then and the steps at the end
    // select and focus once the record is in place.
    AdwTabPage* page = adw_tab_view_append(w->tab_view.get(), GTK_WIDGET(root.get()));
    const std::uint64_t tab_id = w->next_tab_id++;

    auto tab = std::make_shared<TerminalTab>(tab_id, pane_id);
    tab->page = gobj::Ref<AdwTabPage>::share(page);
    tab->root = root;
    tab->panes.borrow_mut()->emplace_back(pane_id, pane);
    w->tabs.borrow_mut()->push_back(tab);

    refresh_tab_page(*w->app, page, relay_id);

    split::install_pane_callbacks(w, tab_id, pane_id, pane);

    gtk_stack_set_visible_child_name(w->stack.get(), "tabs");
    adw_tab_view_set_selected_page(w->tab_view.get(), page);
    gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
    rebuild_right_tab_list(w);
    tab_state_changed(w);
    return tab;
}

void window::tabs::open_new_tab(const WindowPtr& w, const std::string& relay_id) {
    auto pane = terminal::create_session(w->app, relay_id);
    const layout::PaneId pane_id = w->next_pane_id++;
    add_tab(w, pane, pane_id, relay_id);
}

void window::tabs::refresh_tabs(const WindowPtr& w) {
    const int n = adw_tab_view_get_n_pages(w->tab_view.get());
    for (int i = 0; i < n; ++i) {
        AdwTabPage* page = adw_tab_view_get_nth_page(w->tab_view.get(), i);
        auto tab = tab_for_page(*w, page);
        if (!tab) continue;
        auto panes = tab_panes(*tab);
        if (!panes.empty()) refresh_tab_page(*w->app, page, panes.front()->connection_id);
        update_pane_focus_styles(*tab);
    }
    rebuild_right_tab_list(w);
    tab_state_changed(w);
}

void window::tabs::single_mode(const WindowPtr& w) {
    TabPtr tab = selected_tab(*w);
    if (!tab || tab->panes.borrow()->size() < 2) return;
    const layout::PaneId keep = tab->layout.borrow()->focused;
    const std::vector<layout::PaneId> others = layout::layout_single(*tab->layout.borrow_mut(), keep);
    tab->sync = false;
    for (layout::PaneId id : others) {
        auto pane = pane_by_id(*tab, id);
        if (!pane) continue;
        std::erase_if(*tab->panes.borrow_mut(), [id](const auto& entry) { return entry.first == id; });
        split::remove_from_paned(*tab, GTK_WIDGET(pane->container.get()));
        add_tab(w, pane, id, pane->connection_id);
    }
    adw_tab_view_set_selected_page(w->tab_view.get(), tab->page.get());
    focus_terminal_if_shown(*w, *tab);
    tab_state_changed(w, tab.get());
}

void window::hang_up_all_sessions(const WindowPtr& w) {
    auto all = w->tabs.get();
    for (const auto& tab : all)
        for (const auto& pane : tab_panes(*tab)) hang_up_pane(*pane);
}

void window::connect_tab_signals(const WindowPtr& w) {
    WeakWindow weak = w;
    gobj::connect(w->tab_view.get(), "page-detached",
                  gobj::while_alive(weak, [](const WindowPtr& win, AdwTabView*, AdwTabPage* page, int) {
                      on_tab_page_detached(win, page);
                  }));
    gobj::connect(w->tab_view.get(), "notify::selected-page",
                  gobj::while_alive(weak,
                                    [](const WindowPtr& win, GObject*, GParamSpec*) { on_selected_page_changed(win); }));
    gobj::connect(w->right_sidebar.get(), "notify::visible",
                  gobj::while_alive(weak, [](const WindowPtr& win, GObject*, GParamSpec*) {
                      rebuild_right_tab_list(win);
                  }));
    gobj::connect(w->right_list.get(), "row-activated",
                  gobj::while_alive(weak, [](const WindowPtr& win, GtkListBox*, GtkListBoxRow* row) {
                      on_tab_list_row_activated(win, row);
                  }));
}

void window::on_tab_page_detached(const WindowPtr& w, AdwTabPage* page) {
    TabPtr tab = tab_for_page(*w, page);
    if (tab) {
        for (const auto& pane : tab_panes(*tab)) hang_up_pane(*pane);
        std::erase(*w->tabs.borrow_mut(), tab);
    }
    show_stack_page(*w);
    tab_state_changed(w);
    rebuild_right_tab_list(w);
    // The last tab took the focus with it (the tab view is no longer shown),
    // or leaves it on its own widget in the tab bar (a click on its close
    // button puts it there), which goes once the bar has animated the
    // closing; keys typed next would go nowhere. A focus elsewhere (the lock
    // page's entry, a sidebar row) stays.
    if (w->phase == WindowPhase::Shown && adw_tab_view_get_n_pages(w->tab_view.get()) == 0) {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(w->window));
        if (!focus || !gtk_widget_get_mapped(focus) || gtk_widget_is_ancestor(focus, GTK_WIDGET(w->tab_bar.get())))
            focus_typing_target(*w);
    }
}

void window::on_selected_page_changed(const WindowPtr& w) {
    tab_state_changed(w);
    rebuild_right_tab_list(w);
    if (auto tab = selected_tab(*w)) focus_pane_terminal(*tab);
}

void window::on_tab_list_row_activated(const WindowPtr& w, GtkListBoxRow* row) {
    const int index = gtk_list_box_row_get_index(row);
    if (index >= 0 && index < adw_tab_view_get_n_pages(w->tab_view.get()))
        adw_tab_view_set_selected_page(w->tab_view.get(), adw_tab_view_get_nth_page(w->tab_view.get(), index));
}

std::function<void()> window::chooser_close_hook(const WindowPtr& w) {
    WeakWindow weak = w;
    return [weak] {
        auto win = lock(weak);
        if (!win) return;
        win->chooser.set(nullptr);
        if (auto tab = selected_tab(*win)) focus_pane_terminal(*tab);
    };
}
