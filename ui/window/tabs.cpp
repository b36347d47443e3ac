#include "ui/window/tabs.hpp"

#include "ui/markup.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window_private.hpp"
#include "ui/window/split.hpp"

#include "core/store/credentials.hpp"
#include "core/store/relays.hpp"
#include "core/vault/vault.hpp"

#include <algorithm>
#include <csignal>
#include <string>
#include <utility>

namespace window {

namespace {

constexpr double MIN_DIM = 0.5;
constexpr double MAX_DIM = 1.0;
// At or above this a dimmed pane is indistinguishable from a lit one, so
// nothing is dimmed; the focused pane is still marked.
constexpr double NO_DIM_FROM = 0.999;

std::shared_ptr<TerminalTab> tab_by_id(const MainWindow& w, std::uint64_t tab_id) {
    for (const auto& tab : *w.tabs.borrow())
        if (tab->id == tab_id) return tab;
    return nullptr;
}

terminal::PanePtr focused_pane(const TerminalTab& tab) {
    const layout::PaneId focused = tab.layout.borrow()->focused;
    for (const auto& [id, pane] : *tab.panes.borrow())
        if (id == focused) return pane;
    return nullptr;
}

void focus_pane_terminal(const TerminalTab& tab) {
    if (auto pane = focused_pane(tab)) gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
}

void set_focus_classes(GtkWidget* widget, bool focused, bool inactive, double opacity) {
    for (const char* name : {"pane-focused", "focused"}) {
        if (focused) gtk_widget_add_css_class(widget, name);
        else gtk_widget_remove_css_class(widget, name);
    }
    if (inactive) gtk_widget_add_css_class(widget, "pane-inactive");
    else gtk_widget_remove_css_class(widget, "pane-inactive");
    gtk_widget_set_opacity(widget, opacity);
}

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

std::string status_text(const MainWindow& w) {
    auto tab = tab_for_page(w, adw_tab_view_get_selected_page(w.tab_view.get()));
    if (!tab) return "Bereit – kein aktives Terminal";
    auto pane = focused_pane(*tab);
    if (!pane) return "Bereit – kein aktives Terminal";
    const std::size_t pane_count = tab->panes.borrow()->size();
    auto store = w.app->store.borrow();
    const Connection* relay = store::connection_by_id(*store, pane->connection_id);
    if (!relay) return "Bereit – kein aktives Terminal";
    const std::string user = effective_folder_user(*store, relay->group, relay->user);
    const std::string host_port = relay->host + ":" + std::to_string(relay->port);
    const std::string target = user.empty() ? host_port : user + "@" + host_port;
    const std::string panes = pane_count < 2 ? std::string()
                                             : " · " + std::to_string(pane_count) + " Bereiche" +
                                                   (tab->sync ? " (SYNC)" : "");
    return markup::one_line("● " + relay->name + " (" + target + ")" + panes);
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

    install_pane_callbacks(w, tab_id, pane_id, pane);

    gtk_stack_set_visible_child_name(w->stack.get(), "tabs");
    adw_tab_view_set_selected_page(w->tab_view.get(), page);
    gtk_widget_grab_focus(GTK_WIDGET(pane->terminal.get()));
    rebuild_right_tab_list(w);
    update_status_line(w);
    return tab;
}

void window::tabs::install_pane_callbacks(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId pane_id,
                                         const terminal::PanePtr& pane) {
    WeakWindow weak = w;
    pane->set_on_exit([weak, tab_id, pane_id] {
        if (auto win = lock(weak)) split::close_pane(win, tab_id, pane_id);
    });
    pane->set_on_focus([weak, tab_id, pane_id] {
        if (auto win = lock(weak)) on_pane_focus(win, tab_id, pane_id);
    });
    pane->set_on_commit([weak, tab_id, pane_id](std::string_view bytes) {
        if (auto win = lock(weak)) split::broadcast_input(win, tab_id, pane_id, bytes);
    });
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
    update_status_line(w);
}

void window::open_connection_in_new_tab(const WindowPtr& w, const std::string& relay_id) {
    bool needs_vault = false;
    {
        auto store = w->app->store.borrow();
        const Connection* relay = store::connection_by_id(*store, relay_id);
        if (!relay) return;
        needs_vault = connection_password_kind(*store, *relay) == PasswordSource::Kind::VaultReference &&
                      !vault::is_open(store->vault);
    }
    if (needs_vault) {
        open_tab_when_unlocked(w, VaultUnlockReason::OpenRelay, relay_id);
        return;
    }
    auto pane = terminal::create_session(w->app, relay_id);
    const layout::PaneId pane_id = w->next_pane_id++;
    tabs::add_tab(w, pane, pane_id, relay_id);
}

bool window::tab_has_connection(std::string_view relay_id, const TerminalTab& tab) {
    auto panes = tab.panes.borrow();
    return std::ranges::any_of(*panes,
                               [relay_id](const auto& entry) { return entry.second->connection_id == relay_id; });
}

void window::switch_to_tab_or_open(const std::string& relay_id, const WindowPtr& w, const TabPtr& tab,
                                   bool switch_to_tab, SwitchForm form) {
    if (!switch_to_tab) {
        open_connection_in_new_tab(w, relay_id);
        return;
    }
    // The question may have been answered after its tab was closed; its
    // page then no longer belongs to the tab view.
    if (!tab) return;
    {
        auto tabs = w->tabs.borrow();
        if (std::ranges::find(*tabs, tab) == tabs->end()) return;
    }
    if (form == SwitchForm::SelectOnly) {
        adw_tab_view_set_selected_page(w->tab_view.get(), tab->page.get());
        return;
    }
    gtk_stack_set_visible_child_name(w->stack.get(), "tabs");
    adw_tab_view_set_selected_page(w->tab_view.get(), tab->page.get());
    focus_pane_terminal(*tab);
}

void window::update_pane_focus_styles(TerminalTab& tab) {
    auto panes = tab.panes.get();
    if (panes.empty()) return;
    auto pane0 = panes.front().second;
    const double dim = std::clamp(pane0->app->store.borrow()->settings.inactive_pane_dim, MIN_DIM, MAX_DIM);
    if (panes.size() == 1) {
        set_focus_classes(GTK_WIDGET(pane0->container.get()), false, false, 1.0);
        return;
    }
    const layout::PaneId focused = tab.layout.borrow()->focused;
    const bool dims = dim < NO_DIM_FROM;
    for (const auto& [id, pane] : panes) {
        const bool is_focused = id == focused;
        const bool inactive = dims && !is_focused;
        set_focus_classes(GTK_WIDGET(pane->container.get()), is_focused, inactive, inactive ? dim : 1.0);
    }
}

std::vector<terminal::PanePtr> window::tab_panes(const TerminalTab& tab) {
    std::vector<terminal::PanePtr> result;
    for (const auto& entry : *tab.panes.borrow()) result.push_back(entry.second);
    return result;
}

void window::on_pane_focus(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId pane_id) {
    if (auto tab = tab_by_id(*w, tab_id)) {
        layout::layout_focus(*tab->layout.borrow_mut(), pane_id);
        update_pane_focus_styles(*tab);
    }
    update_status_line(w);
}

void window::update_status_line(const WindowPtr& w) {
    Settings settings = w->app->store.borrow()->settings;
    const bool visible = settings.show_statusbar && !w->zen.get();
    gtk_widget_set_visible(GTK_WIDGET(w->statusbar.get()), visible);
    if (!visible) return;
    gtk_label_set_text(w->status_left.get(), status_text(*w).c_str());
    const std::string right = markup::one_line(settings.theme_name + " · " + settings.font_family + " " +
                                               std::to_string(settings.font_size) + "pt");
    gtk_label_set_text(w->status_right.get(), right.c_str());
}

void window::hang_up_all_sessions(const WindowPtr& w) {
    auto all = w->tabs.get();
    for (const auto& tab : all)
        for (const auto& pane : tab_panes(*tab)) hang_up_pane(*pane);
}

void window::on_tab_page_detached(const WindowPtr& w, AdwTabPage* page) {
    TabPtr tab = tab_for_page(*w, page);
    if (tab) {
        for (const auto& pane : tab_panes(*tab)) hang_up_pane(*pane);
        std::erase(*w->tabs.borrow_mut(), tab);
    }
    show_stack_page(*w);
    update_sync_badge(w);
    rebuild_right_tab_list(w);
}

void window::on_selected_page_changed(const WindowPtr& w) {
    update_sync_badge(w);
    rebuild_right_tab_list(w);
    if (auto tab = tab_for_page(*w, adw_tab_view_get_selected_page(w->tab_view.get()))) focus_pane_terminal(*tab);
}

void window::on_tab_list_row_activated(const WindowPtr& w, GtkListBoxRow* row) {
    const int index = gtk_list_box_row_get_index(row);
    if (index >= 0 && index < adw_tab_view_get_n_pages(w->tab_view.get()))
        adw_tab_view_set_selected_page(w->tab_view.get(), adw_tab_view_get_nth_page(w->tab_view.get(), index));
}

std::function<void(std::string)> window::on_chooser_open(const WindowPtr& w, ChooserPurpose purpose) {
    return [w, purpose](std::string relay_id) {
        switch (purpose) {
        case ChooserPurpose::SplitSideBySide: open_connection_split_or_tab(w, relay_id, false); break;
        case ChooserPurpose::SplitStacked: open_connection_split_or_tab(w, relay_id, true); break;
        case ChooserPurpose::NewTab: open_connection_in_new_tab(w, relay_id); break;
        case ChooserPurpose::AddPane: open_connection_split_or_tab(w, relay_id, false); break;
        }
    };
}

std::function<void()> window::chooser_close_hook(const WindowPtr& w) {
    WeakWindow weak = w;
    return [weak] {
        auto win = lock(weak);
        if (!win) return;
        win->chooser.set(nullptr);
        if (auto tab = tab_for_page(*win, adw_tab_view_get_selected_page(win->tab_view.get())))
            focus_pane_terminal(*tab);
    };
}
