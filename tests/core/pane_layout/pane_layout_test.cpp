#include "core/pane_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace layout;
using Ids = std::vector<PaneId>;

// 1 | 2, then 1 over 3 and 2 over 4: the 2x2 grid.
PaneLayout grid() {
    PaneLayout l(1);
    layout_split_pane(l, 1, false, 2);
    layout_split_pane(l, 1, true, 3);
    layout_split_pane(l, 2, true, 4);
    return l;
}

// Catches a new pane placed before its origin, the focus not following the
// new pane, and an unknown target changing the tree or the focus.
TEST(PaneLayout, SplitPlacesTheNewPaneAfterAndFocusesIt) {
    PaneLayout l(1);
    ASSERT_TRUE(layout_split_pane(l, 1, false, 2));
    EXPECT_EQ(l.focused, 2u);
    EXPECT_EQ(layout_leaf_rects(*l.root, {0, 0, 0, 1, 1}),
              (std::vector<PaneRect>{{1, 0, 0, 0.5F, 1}, {2, 0.5F, 0, 1, 1}}));
    layout_focus(l, 1);
    EXPECT_FALSE(layout_split_pane(l, 9, true, 3));
    EXPECT_EQ(l.focused, 1u);
    EXPECT_EQ(layout_leaves(*l.root), (Ids{1, 2}));
}

// Catches removal that keeps the wrong sibling, a focus that stays on a
// removed pane or jumps although another pane was focused, and a single pane
// removed instead of left for the caller.
TEST(PaneLayout, RemoveTable) {
    struct Case {
        const char* name;
        PaneLayout (*build)();
        PaneId remove;
        PaneId focus_before;
        bool last;
        Ids leaves_after;
        PaneId focus_after;
    };
    // Split(1, Split(2, 3))
    auto right_nested = [] {
        PaneLayout l(1);
        layout_split_pane(l, 1, false, 2);
        layout_split_pane(l, 2, true, 3);
        return l;
    };
    // Split(Split(1, 2), 3)
    auto left_nested = [] {
        PaneLayout l(1);
        layout_split_pane(l, 1, false, 3);
        layout_split_pane(l, 1, true, 2);
        return l;
    };
    const Case cases[] = {
        {"focused 2 moves to 3", right_nested, 2, 2, false, {1, 3}, 3},
        {"focus on 1 stays", right_nested, 2, 1, false, {1, 3}, 1},
        {"first of inner split", left_nested, 1, 1, false, {2, 3}, 2},
        {"unknown id", left_nested, 7, 3, false, {1, 2, 3}, 3},
        {"only pane", [] { return PaneLayout(5); }, 5, 5, true, {5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLayout l = c.build();
        layout_focus(l, c.focus_before);
        EXPECT_EQ(layout_remove_pane(l, c.remove), c.last);
        EXPECT_EQ(layout_leaves(*l.root), c.leaves_after);
        EXPECT_EQ(l.focused, c.focus_after);
    }
}

// Catches single mode that reorders the closed panes, loses the focus, or
// changes the layout for an id it does not hold; and focus on a non-leaf.
TEST(PaneLayout, SingleAndFocus) {
    PaneLayout l(1);
    layout_split_pane(l, 1, false, 3);
    layout_split_pane(l, 1, true, 2);
    EXPECT_TRUE(layout_single(l, 8).empty());
    EXPECT_EQ(layout_leaves(*l.root), (Ids{1, 2, 3}));
    layout_focus(l, 42);
    EXPECT_EQ(l.focused, 2u);
    EXPECT_EQ(layout_single(l, 3), (Ids{1, 2}));
    EXPECT_EQ(layout_leaves(*l.root), (Ids{3}));
    EXPECT_EQ(l.focused, 3u);
}

// Catches wrong edge pairs per direction, a tie not going to the earlier
// leaf, and an absent origin giving a pane.
TEST(PaneLayout, NeighbourTable) {
    struct Case {
        PaneId from;
        Direction direction;
        std::optional<PaneId> expected;
    };
    PaneLayout side(1);
    layout_split_pane(side, 1, false, 2);
    for (const Case& c : {Case{2, Direction::Left, 1}, Case{2, Direction::Right, std::nullopt},
                          Case{1, Direction::Up, std::nullopt}, Case{1, Direction::Down, std::nullopt},
                          Case{9, Direction::Left, std::nullopt}}) {
        EXPECT_EQ(layout_neighbour(*side.root, c.from, c.direction), c.expected)
            << "side by side, from " << c.from << " dir " << int(c.direction);
    }
    PaneLayout g = grid();
    for (const Case& c : {Case{3, Direction::Right, 4}, Case{3, Direction::Up, 1}, Case{1, Direction::Right, 2},
                          Case{4, Direction::Left, 3}, Case{2, Direction::Down, 4}}) {
        EXPECT_EQ(layout_neighbour(*g.root, c.from, c.direction), c.expected)
            << "grid, from " << c.from << " dir " << int(c.direction);
    }
    PaneLayout tie(1);
    layout_split_pane(tie, 1, false, 2);
    layout_split_pane(tie, 2, true, 3);
    EXPECT_EQ(layout_neighbour(*tie.root, 1, Direction::Right), std::optional<PaneId>(2));
    EXPECT_EQ(layout_neighbour(*tie.root, 3, Direction::Left), std::optional<PaneId>(1));
}

// Catches a NaN ratio propagating through min/max so that no pane qualifies,
// or qualifying through a NaN distance.
TEST(PaneLayout, NanGeometryDoesNotQualify) {
    PaneLayout l(1);
    layout_split_pane(l, 1, false, 2);
    std::get<PaneSplit>(l.root->node).ratio = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(layout_neighbour(*l.root, 2, Direction::Left), std::nullopt);
}

}  // namespace
