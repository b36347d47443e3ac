#pragma once
// How the panes of one tab share its area: a tree of halvings whose leaves
// are pane ids, plus the focused pane. It knows nothing of widgets or pixels;
// geometry lives in the unit square, so the split code can mirror the tree in
// nested paned widgets and still ask "which pane is to the left" here.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace layout {

using PaneId = std::uint64_t;

struct PaneNode;

struct PaneLeaf {
    PaneId pane = 0;
};

struct PaneSplit {
    // true: first on top, second below; false: first left, second right.
    bool stacked = false;
    float ratio = 0.5F;
    std::unique_ptr<PaneNode> first;
    std::unique_ptr<PaneNode> second;
};

struct PaneNode {
    std::variant<PaneLeaf, PaneSplit> node;
};

struct PaneLayout {
    explicit PaneLayout(PaneId first_pane);

    std::unique_ptr<PaneNode> root;
    PaneId focused = 0;
};

struct PaneRect {
    PaneId pane = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool operator==(const PaneRect&) const = default;
};

enum class Direction : std::uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

// Splits the target's leaf; the new pane goes right of or below it and takes
// the focus. False (and no change) when the target is not in the layout.
bool layout_split_pane(PaneLayout& layout, PaneId target, bool stacked, PaneId new_pane);
// True exactly when the layout is that single pane, which then stays (the
// caller closes the tab instead); false whether or not the pane was removed.
bool layout_remove_pane(PaneLayout& layout, PaneId pane);
// Focuses the pane when it is a leaf of the layout.
void layout_focus(PaneLayout& layout, PaneId pane);
// Leaf ids in tree order: first subtree before second.
std::vector<PaneId> layout_leaves(const PaneNode& node);
// Keeps only `keep` and returns the other ids in tree order; an unknown
// `keep` gives an empty list and changes nothing.
std::vector<PaneId> layout_single(PaneLayout& layout, PaneId keep);
std::vector<PaneRect> layout_leaf_rects(const PaneNode& node, PaneRect area);
std::optional<PaneId> layout_neighbour(const PaneNode& root, PaneId from, Direction direction);

}  // namespace layout
