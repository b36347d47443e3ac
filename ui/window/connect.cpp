/*
 * Turns a relay choice into a new tab, a split of a pane, a 2x2 grid or a switch to the tab
 * already showing it. connect_relay opens a new tab when no tab shows the relay; otherwise it asks
 * through the window's ask_duplicate hook, whose answer reaches switch_to_tab_or_open. Every open
 * and split first asks waits_for_vault and, when the vault must be unlocked first, hands the
 * request to a when_unlocked helper instead of running it. A relay picked in the chooser arrives
 * through the callback built by on_chooser_open.
 */
#include "ui/window/connect.hpp"

#include "ui/dialogs/duplicate.hpp"
#include "ui/window/main_window_record.hpp"

#include "core/store/relays.hpp"

#include <algorithm>
#include <utility>

// An unknown relay id does nothing; the name is copied out so the store borrow ends before any tab
// or dialog code runs.
void window::connect_relay(const WindowPtr& w, const std::string& relay_id, SwitchForm form) {
    std::string name;
    {
        auto store = w->app->store.borrow();
        const Connection* relay = store::connection_by_id(*store, relay_id);
        if (!relay) return;
        name = relay->name;
    }
    TabPtr tab = tab_showing_connection(w, relay_id);
    if (!tab) {
        open_connection_in_new_tab(w, relay_id);
        return;
    }
    // Cloned out of its cell before the call, so the hook may re-enter the
    // window (and its cell) while it runs.
    auto hooks = w->hooks.get();
    // Without a hook the relay is neither switched to nor opened again.
    if (!hooks || !hooks->ask_duplicate) return;
    // The answer keeps the window and the tab alive until it has run or the
    // question is gone.
    hooks->ask_duplicate(w, std::move(name), [w, tab, relay_id, form](bool switch_to_tab) {
        switch_to_tab_or_open(relay_id, w, tab, switch_to_tab, form);
    });
}

void window::open_connection_in_new_tab(const WindowPtr& w, const std::string& relay_id) {
    {
        auto store = w->app->store.borrow();
        if (!store::connection_by_id(*store, relay_id)) return;
    }
    if (waits_for_vault(*w, relay_id)) {
        open_tab_when_unlocked(w, VaultUnlockReason::OpenRelay, relay_id);
        return;
    }
    tabs::open_new_tab(w, relay_id);
}

void window::switch_to_tab_or_open(const std::string& relay_id, const WindowPtr& w, const TabPtr& tab,
                                   bool switch_to_tab, SwitchForm form) {
    // A "no" answer opens a second tab for the same relay.
    if (!switch_to_tab) {
        open_connection_in_new_tab(w, relay_id);
        return;
    }
    // The question may have been answered after its tab was closed; its
    // page then no longer belongs to the tab view.
    if (!tab) return;
    {
        // The tab must still be in the window's own list; the borrow ends before the tab view is
        // changed.
        auto tabs = w->tabs.borrow();
        if (std::ranges::find(*tabs, tab) == tabs->end()) return;
    }
    if (form == SwitchForm::SelectOnly) {
        adw_tab_view_set_selected_page(w->tab_view.get(), tab->page.get());
        return;
    }
    // Full shows the stack's "tabs" page first, then selects the page and focuses the tab's pane
    // terminal.
    gtk_stack_set_visible_child_name(w->stack.get(), "tabs");
    adw_tab_view_set_selected_page(w->tab_view.get(), tab->page.get());
    focus_pane_terminal(*tab);
}

void window::split::split_pane_with_connection(const WindowPtr& w, const TabPtr& tab, layout::PaneId target_pane,
                                       bool stacked, const std::string& relay_id) {
    if (!tab) return;
    // The pending split names the tab by its id rather than holding the tab pointer.
    PendingSplit pending{tab->id, target_pane, stacked, relay_id};
    if (waits_for_vault(*w, relay_id)) {
        split_when_unlocked(w, VaultUnlockReason::OpenRelay, std::move(pending));
        return;
    }
    run_pending_split(w, pending);
}

void window::split::split_grid(const WindowPtr& w) {
    TabPtr tab = selected_tab(*w);
    if (!tab) return;
    auto f = focused_pane(*tab);
    if (!f) return;
    // The grid reuses the focused pane's relay; with no focused pane nothing happens.
    PendingGrid pending{tab->id, tab->layout.borrow()->focused, f->connection_id};
    if (waits_for_vault(*w, pending.relay_id)) {
        grid_split_when_unlocked(w, VaultUnlockReason::OpenRelay, std::move(pending));
        return;
    }
    run_pending_grid(w, pending);
}

void window::open_connection_split_or_tab(const WindowPtr& w, const std::string& relay_id, bool stacked) {
    // With a selected tab its focused pane is split; with none there is no pane to split, so the
    // relay opens in a new tab.
    if (TabPtr tab = selected_tab(*w)) {
        const layout::PaneId focused = tab->layout.borrow()->focused;
        split::split_pane_with_connection(w, tab, focused, stacked, relay_id);
        return;
    }
    open_connection_in_new_tab(w, relay_id);
}

void window::split_focused_pane_same_connection(const WindowPtr& w, bool stacked) {
    TabPtr tab = selected_tab(*w);
    if (!tab) return;
    auto pane = focused_pane(*tab);
    if (!pane) return;
    const std::string relay_id = pane->connection_id;
    const layout::PaneId focused = tab->layout.borrow()->focused;
    split::split_pane_with_connection(w, tab, focused, stacked, relay_id);
}


std::function<void(std::string)> window::on_chooser_open(const WindowPtr& w, ChooserPurpose purpose) {
    return [w, purpose](std::string relay_id) {
        switch (purpose) {
        case ChooserPurpose::SplitSideBySide: open_connection_split_or_tab(w, relay_id, false); break;
        case ChooserPurpose::SplitStacked: open_connection_split_or_tab(w, relay_id, true); break;
        case ChooserPurpose::NewTab: open_connection_in_new_tab(w, relay_id); break;
        // AddPane is handled exactly like SplitSideBySide.
        case ChooserPurpose::AddPane: open_connection_split_or_tab(w, relay_id, false); break;
        }
    };
}

// Both hooks only forward to their dialogs, with the window as parent.
void window::ask_duplicate_hook(const WindowPtr& w, std::string relay_name, std::function<void(bool)> answer) {
    dialogs::duplicate::ask_open_duplicate(GTK_WINDOW(w->window), std::move(relay_name), std::move(answer));
}

void window::ensure_unlocked_hook(const WindowPtr& w, VaultUnlockReason reason, std::function<void()> operation) {
    dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(w->window), w->app, reason, std::move(operation));
}
