#include "ui/window/split.hpp"

#include "ui/gtypes.hpp"
#include "ui/window/main_window_record.hpp"

#include <vte/vte.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace window {

namespace {

// Steps 3 to 7 of a split: a new pane for the relay next to `target`, in the
// layout, the pane list and the widget tree. The caller has checked that the
// target is in the tab.
layout::PaneId add_split_pane(const WindowPtr& w, const TabPtr& tab, layout::PaneId target, bool stacked,
                              const std::string& relay_id) {
    const layout::PaneId id = w->next_pane_id++;
    auto pane = terminal::create_session(w->app, relay_id);
    layout::layout_split_pane(*tab->layout.borrow_mut(), target, stacked, id);
    tab->panes.borrow_mut()->emplace_back(id, pane);
    auto old = pane_by_id(*tab, target);
    split::insert_paned_split(*tab, GTK_WIDGET(old->container.get()), GTK_WIDGET(pane->container.get()), stacked);
    split::install_pane_callbacks(w, tab->id, id, pane);
    return id;
}

// Sets the divider to the middle once the paned has a size: before its first
// layout it has none, and a fixed pixel position would be wrong for any
// other window size.
bool centre_divider_once_sized(GtkWidget* widget, bool stacked) {
    const int size = stacked ? gtk_widget_get_height(widget) : gtk_widget_get_width(widget);
    if (size <= 0) return true;
    gtk_paned_set_position(GTK_PANED(widget), size / 2);
    return false;
}

void set_paned_child(GtkPaned* paned, bool start, GtkWidget* child) {
    if (start) gtk_paned_set_start_child(paned, child);
    else gtk_paned_set_end_child(paned, child);
}

// Synchronised input: `send` runs for the terminal of every pane of the tab
// but the source, whose own input has already reached its child.
void mirror_to_other_panes(const MainWindow& w, std::uint64_t tab_id, layout::PaneId source_pane,
                           std::string_view input, const std::function<void(VteTerminal*)>& send) {
    TabPtr tab = tab_by_id(w, tab_id);
    if (!tab || !tab->sync || tab->broadcasting || input.empty()) return;
    // Feeding a terminal makes it commit the same bytes; the flag keeps
    // those commits from being sent around again.
    tab->broadcasting = true;
    const auto panes = tab->panes.get();
    for (const auto& [id, pane] : panes)
        if (id != source_pane && pane->terminal) send(pane->terminal.get());
    tab->broadcasting = false;
}

}  // namespace
}  // namespace window

void window::split::install_pane_callbacks(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId pane_id,
                                          const terminal::PanePtr& pane) {
    WeakWindow weak = w;
    pane->set_on_exit([weak, tab_id, pane_id] {
        if (auto win = lock(weak)) close_pane(win, tab_id, pane_id);
    });
    pane->set_on_focus([weak, tab_id, pane_id] {
        if (auto win = lock(weak)) on_pane_focus(win, tab_id, pane_id);
    });
    pane->set_on_commit([weak, tab_id, pane_id](std::string_view bytes) {
        if (auto win = lock(weak)) broadcast_input(win, tab_id, pane_id, bytes);
    });
    pane->set_on_paste([weak, tab_id, pane_id](std::string_view text) {
        if (auto win = lock(weak)) broadcast_paste(win, tab_id, pane_id, text);
    });
}

void window::split::run_pending_split(const WindowPtr& w, const PendingSplit& pending) {
    TabPtr tab = tab_by_id(*w, pending.tab_id);
    if (!tab || !pane_by_id(*tab, pending.target_pane)) return;
    add_split_pane(w, tab, pending.target_pane, pending.stacked, pending.relay_id);
    focus_terminal_if_shown(*w, *tab);
    // The focus handler refreshes them too, but only once the window is
    // active.
    tab_state_changed(w, tab.get());
}

void window::split::run_pending_grid(const WindowPtr& w, const PendingGrid& pending) {
    TabPtr tab = tab_by_id(*w, pending.tab_id);
    const layout::PaneId f = pending.target_pane;
    if (!tab || !pane_by_id(*tab, f)) return;
    const layout::PaneId a = add_split_pane(w, tab, f, false, pending.relay_id);
    add_split_pane(w, tab, f, true, pending.relay_id);
    add_split_pane(w, tab, a, true, pending.relay_id);
    layout::layout_focus(*tab->layout.borrow_mut(), f);
    focus_terminal_if_shown(*w, *tab);
    tab_state_changed(w, tab.get());
}

void window::split::insert_paned_split(TerminalTab& tab, GtkWidget* old_widget, GtkWidget* new_widget, bool stacked) {
    // Held while they move: taking a widget out of its parent drops the
    // parent's reference, and the last one would finalise a running terminal.
    auto keep_old = gobj::Ref<GtkWidget>::share(old_widget);
    auto keep_new = gobj::Ref<GtkWidget>::share(new_widget);
    auto paned = gobj::own<GtkPaned>(gtk_paned_new(stacked ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* paned_widget = GTK_WIDGET(paned.get());
    gtk_widget_set_hexpand(paned_widget, TRUE);
    gtk_widget_set_vexpand(paned_widget, TRUE);
    gtk_paned_set_resize_start_child(paned.get(), TRUE);
    gtk_paned_set_resize_end_child(paned.get(), TRUE);
    gtk_paned_set_shrink_start_child(paned.get(), FALSE);
    gtk_paned_set_shrink_end_child(paned.get(), FALSE);
    gtk_widget_add_css_class(paned_widget, "pane-split");

    GtkWidget* parent = gtk_widget_get_parent(old_widget);
    if (parent && GTK_IS_PANED(parent)) {
        GtkPaned* outer = GTK_PANED(parent);
        const bool at_start = gtk_paned_get_start_child(outer) == old_widget;
        set_paned_child(outer, at_start, nullptr);
        gtk_paned_set_start_child(paned.get(), old_widget);
        gtk_paned_set_end_child(paned.get(), new_widget);
        set_paned_child(outer, at_start, paned_widget);
    } else {
        if (parent == GTK_WIDGET(tab.root.get())) gtk_box_remove(tab.root.get(), old_widget);
        gtk_paned_set_start_child(paned.get(), old_widget);
        gtk_paned_set_end_child(paned.get(), new_widget);
        gtk_box_append(tab.root.get(), paned_widget);
    }
    gobj::add_tick_callback(paned_widget,
                            [stacked](GtkWidget* widget, GdkFrameClock*) { return centre_divider_once_sized(widget, stacked); });
}

void window::split::remove_from_paned(TerminalTab& tab, GtkWidget* widget) {
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (!parent) return;
    auto keep_widget = gobj::Ref<GtkWidget>::share(widget);
    GtkWidget* root = GTK_WIDGET(tab.root.get());
    if (!GTK_IS_PANED(parent)) {
        if (parent == root) gtk_box_remove(tab.root.get(), widget);
        return;
    }
    // GtkPaned (GTK 4.8) remembers the child that last held the focus and
    // warns when that child leaves while the window's focus is elsewhere; a
    // focus inside the leaving pane is given up first, and the caller puts
    // it on the pane that stays.
    if (GtkRoot* window = gtk_widget_get_root(widget)) {
        GtkWidget* focus = gtk_root_get_focus(window);
        if (focus && (focus == widget || gtk_widget_is_ancestor(focus, widget))) gtk_root_set_focus(window, nullptr);
    }
    auto outer = gobj::Ref<GtkPaned>::share(GTK_PANED(parent));
    GtkWidget* start = gtk_paned_get_start_child(outer.get());
    // The sibling may be a whole subtree of paned widgets that nothing but
    // this paned holds.
    auto sibling = gobj::Ref<GtkWidget>::share(start == widget ? gtk_paned_get_end_child(outer.get()) : start);
    gtk_paned_set_start_child(outer.get(), nullptr);
    gtk_paned_set_end_child(outer.get(), nullptr);
    if (!sibling) return;
    GtkWidget* outer_widget = GTK_WIDGET(outer.get());
    GtkWidget* grandparent = gtk_widget_get_parent(outer_widget);
    if (grandparent && GTK_IS_PANED(grandparent)) {
        GtkPaned* g = GTK_PANED(grandparent);
        set_paned_child(g, gtk_paned_get_start_child(g) == outer_widget, sibling.get());
    } else if (!grandparent) {
        gtk_box_append(tab.root.get(), sibling.get());
    } else if (grandparent == root) {
        gtk_box_remove(tab.root.get(), outer_widget);
        gtk_box_append(tab.root.get(), sibling.get());
    }
}

void window::split::close_pane(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId pane_id) {
    TabPtr tab = tab_by_id(*w, tab_id);
    if (!tab) return;
    auto pane = pane_by_id(*tab, pane_id);
    if (!pane) return;
    const bool only = layout::layout_remove_pane(*tab->layout.borrow_mut(), pane_id);
    std::erase_if(*tab->panes.borrow_mut(), [pane_id](const auto& entry) { return entry.first == pane_id; });
    if (only) {
        adw_tab_view_close_page(w->tab_view.get(), tab->page.get());
        return;
    }
    remove_from_paned(*tab, GTK_WIDGET(pane->container.get()));
    if (tab->panes.borrow()->size() < 2) tab->sync = false;
    if (!pane_by_id(*tab, tab->layout.borrow()->focused)) {
        const layout::PaneId first = tab->panes.borrow()->front().first;
        layout::layout_focus(*tab->layout.borrow_mut(), first);
    }
    focus_terminal_if_shown(*w, *tab);
    tab_state_changed(w, tab.get());
}

void window::split::broadcast_input(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId source_pane,
                            std::string_view bytes) {
    mirror_to_other_panes(*w, tab_id, source_pane, bytes, [bytes](VteTerminal* terminal) {
        vte_terminal_feed_child(terminal, bytes.data(), static_cast<gssize>(bytes.size()));
    });
}

void window::split::broadcast_paste(const WindowPtr& w, std::uint64_t tab_id, layout::PaneId source_pane,
                                    std::string_view text) {
    const std::string terminated(text);
    mirror_to_other_panes(*w, tab_id, source_pane, text, [&terminated](VteTerminal* terminal) {
        vte_terminal_paste_text(terminal, terminated.c_str());
    });
}

void window::toggle_sync_input(const WindowPtr& w) {
    TabPtr tab = selected_tab(*w);
    if (!tab) return;
    if (tab->sync) tab->sync = false;
    else if (tab->panes.borrow()->size() >= 2) tab->sync = true;
    tab_state_changed(w);
}

bool window::split::move_focus(const WindowPtr& w, int direction) {
    if (direction < 0 || direction > 3) return false;
    TabPtr tab = selected_tab(*w);
    if (!tab) return false;
    std::optional<layout::PaneId> next;
    {
        auto layout = tab->layout.borrow();
        next = layout::layout_neighbour(*layout->root, layout->focused, static_cast<layout::Direction>(direction));
    }
    if (!next || !pane_by_id(*tab, *next)) return false;
    layout::layout_focus(*tab->layout.borrow_mut(), *next);
    focus_terminal_if_shown(*w, *tab);
    tab_state_changed(w, tab.get());
    return true;
}
