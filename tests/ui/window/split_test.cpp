// Splits in a shown main window whose panes run a local shell: the paned
// tree, closing panes with the focus moving on, synchronised input, single
// mode, the 2x2 grid, focus moves and the distraction-free mode.

#include "local_shell.hpp"
#include "real_input.hpp"
#include "shell_support.hpp"
#include "vte_support.hpp"

#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"
#include "ui/window/zen.hpp"

#include <cerrno>
#include <csignal>

#include <string>
#include <vector>

using shell_test::fresh_config;
using shell_test::relay;
using shell_test::run_until;

namespace {

struct SplitWindow {
    shell_test::LocalShell shell;
    std::unique_ptr<shell_test::Config> config;
    window::WindowPtr w;

    SplitWindow() {
        config = fresh_config();
        {
            auto store = config->state->store.borrow_mut();
            store->folders = {"Server"};
            store->connections = {relay("r1", "eins", "Server", "127.0.0.1", 22),
                                  relay("r2", "zwei", "Server", "127.0.0.1", 22)};
        }
        w = shell_test::shown_main_window(config->state);
    }
    ~SplitWindow() { shell_test::close_and_reap(w); }
    SplitWindow(const SplitWindow&) = delete;
    SplitWindow& operator=(const SplitWindow&) = delete;

    std::vector<window::TabPtr> tabs() const { return w->tabs.get(); }
    window::TabPtr tab(std::size_t i = 0) const { return tabs().at(i); }
    window::TabPtr selected() const {
        AdwTabPage* page = adw_tab_view_get_selected_page(w->tab_view.get());
        for (const auto& t : tabs())
            if (t->page.get() == page) return t;
        return nullptr;
    }

    // A tab of r1 whose shell has started.
    window::TabPtr open_tab() {
        window::open_connection_in_new_tab(w, "r1");
        auto t = tabs().back();
        const layout::PaneId first = t->layout.borrow()->focused;
        EXPECT_TRUE(ready(pane(*t, first)));
        return t;
    }
    // A tab of r1 split side by side, then the new pane stacked: three
    // panes whose shells have started.
    window::TabPtr open_three_panes() {
        auto t = open_tab();
        split(false);
        split(true);
        return t;
    }
    // Splits the focused pane of the selected tab and waits for its shell.
    layout::PaneId split(bool stacked) {
        window::split_focused_pane_same_connection(w, stacked);
        auto t = selected();
        const layout::PaneId id = t->layout.borrow()->focused;
        EXPECT_TRUE(ready(pane(*t, id)));
        return id;
    }
    // The keyboard focus and what its "has-focus" handler does, at once:
    // that notification waits for the window to be active, which another
    // window on the display may delay.
    void focus(const window::TabPtr& t, layout::PaneId id) const {
        gtk_widget_grab_focus(GTK_WIDGET(pane(*t, id)->terminal.get()));
        window::on_pane_focus(w, t->id, id);
        EXPECT_EQ(t->layout.borrow()->focused, id);
    }

    static terminal::PanePtr pane(const window::TabPtr& t, layout::PaneId id) { return pane(*t, id); }
    static terminal::PanePtr pane(const window::TerminalTab& t, layout::PaneId id) {
        for (const auto& [pid, p] : *t.panes.borrow())
            if (pid == id) return p;
        return nullptr;
    }
    static std::vector<layout::PaneId> ids(const window::TabPtr& t) {
        std::vector<layout::PaneId> result;
        for (const auto& entry : *t->panes.borrow()) result.push_back(entry.first);
        return result;
    }
    static bool ready(const terminal::PanePtr& p) {
        return p && vte_test::wait_for_text(p->terminal.get(), "sh>") && p->child_pid.get().has_value();
    }
    GtkWidget* focus_widget() const { return gtk_root_get_focus(GTK_ROOT(w->window)); }
    bool badge_visible() const { return gtk_widget_get_visible(GTK_WIDGET(w->sync_badge.get())); }
};

// One window for the whole suite, since building and mapping one is the
// slow part on a loaded machine; every test starts with no tab.
class Split : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new SplitWindow; }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void TearDown() override { shell_test::close_tabs_and_reap(o.w); }

    static SplitWindow* shared_;
    SplitWindow& o = *shared_;
};
SplitWindow* Split::shared_ = nullptr;

GtkWidget* only_child(const window::TabPtr& t) {
    GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(t->root.get()));
    EXPECT_TRUE(child && !gtk_widget_get_next_sibling(child));
    return child;
}

GtkWidget* container(const terminal::PanePtr& p) { return GTK_WIDGET(p->container.get()); }

bool is_paned(GtkWidget* widget, GtkOrientation orientation) {
    return widget && GTK_IS_PANED(widget) && gtk_orientable_get_orientation(GTK_ORIENTABLE(widget)) == orientation &&
           gtk_widget_has_css_class(widget, "pane-split");
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Input for the pane's session that is not the user's: synchronised input
// does not mirror it.
void type(const terminal::PanePtr& p, std::string_view bytes) {
    vte_terminal_feed_child(p->terminal.get(), bytes.data(), static_cast<gssize>(bytes.size()));
}

std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace

// Catches a split that does not mirror the layout in nested paned widgets
// (wrong orientation, old pane not the start child, the stacked split not
// replacing the pane inside the outer paned), a divider never centred, and a
// new pane that neither runs nor gets the focus.
TEST_F(Split, SideBySideThenStackedNestsPanedWidgets) {
    auto t = o.open_tab();
    const layout::PaneId first = t->layout.borrow()->focused;
    const layout::PaneId second = o.split(false);
    EXPECT_EQ(SplitWindow::ids(t), (std::vector<layout::PaneId>{first, second}));
    GtkWidget* outer = only_child(t);
    ASSERT_TRUE(is_paned(outer, GTK_ORIENTATION_HORIZONTAL));
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(outer)), container(SplitWindow::pane(t, first)));
    EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(outer)), container(SplitWindow::pane(t, second)));
    EXPECT_EQ(o.focus_widget(), GTK_WIDGET(SplitWindow::pane(t, second)->terminal.get()));
    EXPECT_TRUE(run_until([&] {
        const int width = gtk_widget_get_width(outer);
        return width > 0 && gtk_paned_get_position(GTK_PANED(outer)) == width / 2;
    }));

    const layout::PaneId third = o.split(true);
    ASSERT_EQ(only_child(t), outer);
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(outer)), container(SplitWindow::pane(t, first)));
    GtkWidget* inner = gtk_paned_get_end_child(GTK_PANED(outer));
    ASSERT_TRUE(is_paned(inner, GTK_ORIENTATION_VERTICAL));
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(inner)), container(SplitWindow::pane(t, second)));
    EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(inner)), container(SplitWindow::pane(t, third)));
    EXPECT_TRUE(run_until([&] {
        const int height = gtk_widget_get_height(inner);
        return height > 0 && gtk_paned_get_position(GTK_PANED(inner)) == height / 2;
    }));
    EXPECT_EQ(layout::layout_leaves(*t->layout.borrow()->root), (std::vector<layout::PaneId>{first, second, third}));
    const std::string status = gtk_label_get_text(o.w->status_left.get());
    EXPECT_NE(status.find("3 Bereiche"), std::string::npos) << status;

    // Without a tab the split form opens a tab instead.
    adw_tab_view_close_page(o.w->tab_view.get(), t->page.get());
    window::open_connection_split_or_tab(o.w, "r2", false);
    ASSERT_EQ(o.tabs().size(), 1u);
    EXPECT_EQ(o.tab()->panes.borrow()->size(), 1u);
}

// Catches a closed pane whose paned stays behind, a sibling subtree that is
// finalised when its paned goes (it is held by nothing else), the focus left
// on a pane that is gone, sync kept on with one pane, and the last pane's
// exit not closing its tab.
TEST_F(Split, ClosingPanesCollapsesTheTreeAndMovesTheFocus) {
    auto t = o.open_tab();
    const layout::PaneId one = t->layout.borrow()->focused;
    const layout::PaneId two = o.split(false);
    o.focus(t, one);
    const layout::PaneId three = o.split(true);  // ((one / three) | two)
    GtkWidget* left = gtk_paned_get_start_child(GTK_PANED(only_child(t)));
    ASSERT_TRUE(is_paned(left, GTK_ORIENTATION_VERTICAL));
    const pid_t one_pid = *SplitWindow::pane(t, one)->child_pid.get();

    o.focus(t, two);
    type(SplitWindow::pane(t, two), "exit\r");
    ASSERT_TRUE(run_until([&] { return SplitWindow::ids(t).size() == 2; }));
    // The left subtree takes the whole tab, still built and running.
    EXPECT_EQ(only_child(t), left);
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(left)), container(SplitWindow::pane(t, one)));
    EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(left)), container(SplitWindow::pane(t, three)));
    EXPECT_TRUE(alive(one_pid));
    EXPECT_EQ(t->layout.borrow()->focused, one);
    EXPECT_EQ(o.focus_widget(), GTK_WIDGET(SplitWindow::pane(t, one)->terminal.get()));

    window::toggle_sync_input(o.w);
    ASSERT_TRUE(t->sync);
    EXPECT_TRUE(o.badge_visible());
    // Not typed: with sync on, the other pane would exit too.
    ::kill(*SplitWindow::pane(t, three)->child_pid.get(), SIGKILL);
    ASSERT_TRUE(run_until([&] { return SplitWindow::ids(t).size() == 1; }));
    EXPECT_EQ(only_child(t), container(SplitWindow::pane(t, one)));
    EXPECT_FALSE(t->sync);
    EXPECT_FALSE(o.badge_visible());
    EXPECT_TRUE(alive(one_pid));

    type(SplitWindow::pane(t, one), "exit\r");
    EXPECT_TRUE(run_until([&] { return o.tabs().empty(); }));
}

// Catches a focused pane that leaves a paned nested in another one: GtkPaned
// warns when the child it remembers as focused goes while the window's focus
// is elsewhere; and the focus not moving to the pane that takes its place.
TEST_F(Split, ClosingAFocusedNestedPane) {
    auto t = o.open_tab();
    const layout::PaneId one = t->layout.borrow()->focused;
    const layout::PaneId two = o.split(false);
    o.focus(t, one);
    const layout::PaneId three = o.split(true);  // ((one / three) | two)
    GtkWidget* outer = only_child(t);
    type(SplitWindow::pane(t, three), "exit\r");
    ASSERT_TRUE(run_until([&] { return SplitWindow::ids(t).size() == 2; }));
    ASSERT_EQ(only_child(t), outer);
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(outer)), container(SplitWindow::pane(t, one)));
    EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(outer)), container(SplitWindow::pane(t, two)));
    EXPECT_EQ(t->layout.borrow()->focused, one);
    EXPECT_EQ(o.focus_widget(), GTK_WIDGET(SplitWindow::pane(t, one)->terminal.get()));
}

// Catches synchronised input that misses a pane, comes back to the source,
// is sent twice (a fed pane's own commit broadcast again), stops at a NUL
// byte, or goes out while sync is off. Typed with real keys: only what the
// user enters is mirrored. A suite of its own, run in a process of its own,
// so no window an earlier test left stands between it and the keyboard.
TEST(SyncKeys, TypedInputReachesEveryOtherPaneOnceNulIncluded) {
    SplitWindow o;
    auto t = o.open_three_panes();
    const auto panes = window::tab_panes(*t);
    ASSERT_EQ(panes.size(), 3u);
    const auto source = panes[1];
    o.focus(t, SplitWindow::ids(t)[1]);
    auto shows_everywhere = [&](std::string_view text) {
        return run_until([&] {
            for (const auto& p : panes)
                if (vte_test::terminal_text(p->terminal.get()).find(text) == std::string::npos) return false;
            return true;
        });
    };

    ASSERT_TRUE(real_input::type_line("echo off-$((2+3))"));
    ASSERT_TRUE(vte_test::wait_for_text(source->terminal.get(), "off-5"));

    window::toggle_sync_input(o.w);
    ASSERT_TRUE(t->sync);
    ASSERT_TRUE(real_input::type_line("echo sync-$((6*7))"));
    ASSERT_TRUE(real_input::type_line("echo done-$((1+1))"));
    ASSERT_TRUE(shows_everywhere("done-2"));
    for (const auto& p : panes) {
        const std::string text = vte_test::terminal_text(p->terminal.get());
        EXPECT_EQ(count(text, "sync-42"), 1u) << text;
        EXPECT_EQ(count(text, "off-5"), p == source ? 1u : 0u) << text;
    }

    // Byte by byte, as keys commit: Ctrl+Space commits one NUL byte.
    ASSERT_TRUE(real_input::type_line("stty raw -echo; echo RE''ADY; head -c 3 | od -An -tx1; stty sane"));
    ASSERT_TRUE(shows_everywhere("READY"));
    ASSERT_TRUE(real_input::xdotool("key x ctrl+space y"));
    EXPECT_TRUE(shows_everywhere("78 00 79"));
}

namespace {

// A line for a pane's shell: its program asks for bracketed paste or not,
// shows "READY<tag>", then takes its raw input until two seconds pass
// without any and shows it in hexadecimal as "GOT<tag>:<hex>:".
std::string capture_paste(bool bracketed, const std::string& tag) {
    return std::string("f=$(mktemp); stty raw -echo; ") + (bracketed ? "printf '\\033[?2004h'; " : "") +
           "echo RE''ADY" + tag + "; dd bs=1 count=1 of=$f 2>/dev/null; stty min 0 time 20; cat >>$f; stty sane; " +
           "printf '\\033[?2004l'; echo GO''T" + tag + ":$(od -An -tx1 $f | tr -d ' \\n'):; rm -f $f\n";
}

// The terminal's text without line breaks, so a long line that wrapped
// reads as one.
std::string unwrapped(const terminal::PanePtr& p) {
    std::string text = vte_test::terminal_text(p->terminal.get());
    std::erase(text, '\n');
    return text;
}

}  // namespace

// Catches a mirrored paste that carries the source pane's bracketed-paste
// framing: a target whose program asked for bracketed paste got the paste
// bare (a shell would run it line by line), and one whose program did not
// got a literal ESC[200~ ... ESC[201~. Pasted with the real key into a
// synchronised tab of three panes, once with the source's program asking
// for bracketed paste and once without. A suite of its own, run in a
// process of its own, for the keyboard.
TEST(SyncPaste, EachPaneFramesAMirroredPasteByItsOwnMode) {
    SplitWindow o;
    auto t = o.open_three_panes();
    const auto panes = window::tab_panes(*t);
    ASSERT_EQ(panes.size(), 3u);
    o.focus(t, SplitWindow::ids(t)[0]);
    window::toggle_sync_input(o.w);
    ASSERT_TRUE(t->sync);

    // VTE sends the line feed as a carriage return.
    const std::string bare = "61620d6364";
    const std::string framed = "1b5b3230307e" + bare + "1b5b3230317e";
    for (const bool source_bracketed : {false, true}) {
        SCOPED_TRACE(source_bracketed ? "source asks for bracketed paste" : "source does not");
        // The source, a target that asks for bracketed paste, one that does not.
        const bool bracketed[] = {source_bracketed, true, false};
        const std::string round = source_bracketed ? "1" : "0";
        for (std::size_t i = 0; i < panes.size(); ++i)
            type(panes[i], capture_paste(bracketed[i], round + std::to_string(i)));
        for (std::size_t i = 0; i < panes.size(); ++i)
            ASSERT_TRUE(vte_test::wait_for_text(panes[i]->terminal.get(), "READY" + round + std::to_string(i)));

        gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(panes[0]->terminal.get())), "ab\ncd");
        ASSERT_TRUE(real_input::xdotool("key ctrl+shift+v"));
        for (std::size_t i = 0; i < panes.size(); ++i) {
            const std::string got = "GOT" + round + std::to_string(i) + ":";
            EXPECT_TRUE(run_until([&] { return unwrapped(panes[i]).find(got) != std::string::npos; })) << i;
            EXPECT_NE(unwrapped(panes[i]).find(got + (bracketed[i] ? framed : bare) + ":"), std::string::npos)
                << "pane " << i << ":\n" << vte_test::terminal_text(panes[i]->terminal.get());
        }
    }
}

// Catches single mode that restarts or drops sessions, leaves the moved
// panes' callbacks on the old tab (an exit would then close a pane of the
// wrong tab), keeps sync on, or leaves another tab selected.
TEST_F(Split, SingleModeMovesThePanesToTabsOfTheirOwn) {
    auto t = o.open_tab();
    const layout::PaneId one = t->layout.borrow()->focused;
    const layout::PaneId two = o.split(false);
    const layout::PaneId three = o.split(true);
    o.focus(t, one);
    const layout::PaneId four = o.split(true);  // ((one / four) | (two / three))
    o.focus(t, two);
    window::toggle_sync_input(o.w);
    std::vector<pid_t> pids;
    for (layout::PaneId id : {one, two, three, four}) pids.push_back(*SplitWindow::pane(t, id)->child_pid.get());

    window::tabs::single_mode(o.w);
    ASSERT_EQ(o.tabs().size(), 4u);
    EXPECT_EQ(o.selected(), t);
    EXPECT_FALSE(t->sync);
    EXPECT_FALSE(o.badge_visible());
    EXPECT_EQ(SplitWindow::ids(t), (std::vector<layout::PaneId>{two}));
    EXPECT_EQ(only_child(t), container(SplitWindow::pane(t, two)));
    EXPECT_EQ(o.focus_widget(), GTK_WIDGET(SplitWindow::pane(t, two)->terminal.get()));
    // Tree order: one, four, three.
    const std::vector<layout::PaneId> moved = {one, four, three};
    for (std::size_t i = 0; i < moved.size(); ++i) {
        auto tab = o.tab(i + 1);
        ASSERT_EQ(SplitWindow::ids(tab), (std::vector<layout::PaneId>{moved[i]}));
        EXPECT_EQ(only_child(tab), container(SplitWindow::pane(tab, moved[i])));
    }
    for (pid_t pid : pids) EXPECT_TRUE(alive(pid));
    EXPECT_EQ(*SplitWindow::pane(o.tab(1), one)->child_pid.get(), pids[0]);

    type(SplitWindow::pane(o.tab(2), four), "exit\r");
    ASSERT_TRUE(run_until([&] { return o.tabs().size() == 3; }));
    EXPECT_EQ(SplitWindow::ids(t), (std::vector<layout::PaneId>{two}));
    EXPECT_EQ(SplitWindow::ids(o.tab(1)), (std::vector<layout::PaneId>{one}));
    EXPECT_EQ(SplitWindow::ids(o.tab(2)), (std::vector<layout::PaneId>{three}));
}

// Catches a grid built around the wrong pane or in the wrong places, and the
// focus not returning to the pane it was built around.
TEST_F(Split, GridSurroundsTheFocusedPane) {
    auto t = o.open_tab();
    const layout::PaneId f = t->layout.borrow()->focused;
    const layout::PaneId other = o.split(false);
    o.focus(t, f);
    window::split::split_grid(o.w);
    ASSERT_EQ(t->panes.borrow()->size(), 5u);
    EXPECT_EQ(t->layout.borrow()->focused, f);
    EXPECT_EQ(o.focus_widget(), GTK_WIDGET(SplitWindow::pane(t, f)->terminal.get()));
    const layout::PaneId a = other + 1, b = other + 2, c = other + 3;
    for (layout::PaneId id : {a, b, c}) {
        EXPECT_TRUE(SplitWindow::ready(SplitWindow::pane(t, id))) << id;
        EXPECT_EQ(SplitWindow::pane(t, id)->connection_id, "r1");
    }
    const auto rects = layout::layout_leaf_rects(*t->layout.borrow()->root, {0, 0, 0, 1, 1});
    const std::vector<layout::PaneRect> want = {
        {f, 0, 0, 0.25F, 0.5F}, {b, 0, 0.5F, 0.25F, 1}, {a, 0.25F, 0, 0.5F, 0.5F}, {c, 0.25F, 0.5F, 0.5F, 1},
        {other, 0.5F, 0, 1, 1}};
    EXPECT_EQ(rects, want);
    // The widgets follow: the grid's two columns sit in the outer start child.
    GtkWidget* grid = gtk_paned_get_start_child(GTK_PANED(only_child(t)));
    ASSERT_TRUE(is_paned(grid, GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* left = gtk_paned_get_start_child(GTK_PANED(grid));
    GtkWidget* right = gtk_paned_get_end_child(GTK_PANED(grid));
    ASSERT_TRUE(is_paned(left, GTK_ORIENTATION_VERTICAL));
    ASSERT_TRUE(is_paned(right, GTK_ORIENTATION_VERTICAL));
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(left)), container(SplitWindow::pane(t, f)));
    EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(left)), container(SplitWindow::pane(t, b)));
    EXPECT_EQ(gtk_paned_get_start_child(GTK_PANED(right)), container(SplitWindow::pane(t, a)));
    EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(right)), container(SplitWindow::pane(t, c)));
}

// Catches focus moves that go the wrong way, move without a neighbour, or
// change the layout's focus without the keyboard focus following.
TEST_F(Split, FocusMovesByDirection) {
    auto t = o.open_tab();
    const layout::PaneId f = t->layout.borrow()->focused, a = f + 1, b = f + 2, c = f + 3;
    window::split::split_grid(o.w);  // F above B | A above C
    struct Case {
        layout::PaneId from;
        int direction;
        layout::PaneId to;  // == from: no move
    };
    const Case cases[] = {{f, 1, a}, {a, 3, c}, {c, 0, b}, {b, 2, f}, {f, 0, f}, {f, 2, f}, {c, 1, c}, {c, 3, c}};
    for (const Case& k : cases) {
        o.focus(t, k.from);
        EXPECT_EQ(window::split::move_focus(o.w, k.direction), k.to != k.from) << k.from << " " << k.direction;
        EXPECT_EQ(t->layout.borrow()->focused, k.to);
        EXPECT_EQ(o.focus_widget(), GTK_WIDGET(SplitWindow::pane(t, k.to)->terminal.get()));
    }
}

// Catches sync switched on with a single pane, a badge that does not follow
// the selected tab, and deferred splits that open into a closed tab or next
// to a pane that is gone.
TEST_F(Split, SyncNeedsTwoPanesAndStaleSplitsOpenNothing) {
    auto t = o.open_tab();
    window::toggle_sync_input(o.w);
    EXPECT_FALSE(t->sync);
    EXPECT_FALSE(o.badge_visible());
    o.split(false);
    window::toggle_sync_input(o.w);
    EXPECT_TRUE(o.badge_visible());
    auto second = o.open_tab();
    EXPECT_FALSE(o.badge_visible());
    adw_tab_view_set_selected_page(o.w->tab_view.get(), t->page.get());
    EXPECT_TRUE(o.badge_visible());
    window::toggle_sync_input(o.w);
    EXPECT_FALSE(t->sync);
    EXPECT_FALSE(o.badge_visible());

    const std::uint64_t next = o.w->next_pane_id;
    window::split::run_pending_split(o.w, {second->id, 999, false, "r1"});
    window::split::run_pending_grid(o.w, {second->id, 999, "r1"});
    const std::uint64_t closed_id = second->id;
    const layout::PaneId target = second->layout.borrow()->focused;
    adw_tab_view_close_page(o.w->tab_view.get(), second->page.get());
    window::split::run_pending_split(o.w, {closed_id, target, false, "r1"});
    window::split::run_pending_grid(o.w, {closed_id, target, "r1"});
    EXPECT_EQ(o.w->next_pane_id, next);
    EXPECT_EQ(o.tabs().size(), 1u);
    EXPECT_EQ(t->panes.borrow()->size(), 2u);
}

// Catches the distraction-free mode not restoring a flag it changed (the
// right tab list, a hidden header or sidebar), leaving the status bar shown
// while on, or not bringing it back after.
TEST_F(Split, DistractionFreeModeRestoresWhatItHid) {
    struct Case {
        bool header, sidebar, right_list;
    };
    o.open_tab();
    for (const Case& c : {Case{true, true, false}, Case{true, true, true}, Case{false, false, true}}) {
        auto& w = o.w;
        GtkWidget* parts[] = {GTK_WIDGET(w->header.get()), GTK_WIDGET(w->sidebar_box.get()),
                              GTK_WIDGET(w->tab_bar.get()), GTK_WIDGET(w->right_sidebar.get())};
        window::set_tab_chrome(*w, c.right_list ? window::TabChrome::RightList : window::TabChrome::TabBar);
        gtk_widget_set_visible(parts[0], c.header);
        gtk_widget_set_visible(parts[1], c.sidebar);
        bool before[4];
        for (int i = 0; i < 4; ++i) before[i] = gtk_widget_get_visible(parts[i]);
        ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w->statusbar.get())));

        window::zen::toggle_zen_mode(w);
        ASSERT_TRUE(w->zen.get());
        for (GtkWidget* part : parts) EXPECT_FALSE(gtk_widget_get_visible(part));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->statusbar.get())));

        window::zen::toggle_zen_mode(w);
        EXPECT_FALSE(w->zen.get());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gtk_widget_get_visible(parts[i]), before[i]) << i;
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w->statusbar.get())));
        EXPECT_TRUE(run_until([&] { return !gtk_window_is_fullscreen(GTK_WINDOW(w->window)); }));
    }
    gtk_widget_set_visible(GTK_WIDGET(o.w->header.get()), TRUE);
    gtk_widget_set_visible(GTK_WIDGET(o.w->sidebar_box.get()), TRUE);
    window::set_tab_chrome(*o.w, window::TabChrome::TabBar);
}
