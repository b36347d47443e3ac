/*
 * Keeps the panes of one tab as a binary tree. split_in turns a leaf into a split of that leaf and
 * a new leaf, and remove_in collapses a split into its remaining child. The layout_* functions
 * wrap these helpers and keep focused on an existing leaf. Geometry is computed on demand:
 * collect_rects halves the unit square along each split's ratio, and layout_neighbour searches
 * those rectangles for a pane that shares an edge in the given direction. The walkers assume that
 * each node is either a leaf or a split with both children set, the shape that split_in builds.
 */
#include "core/pane_layout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace layout {

namespace {

std::unique_ptr<PaneNode> make_leaf(PaneId pane) {
    return std::make_unique<PaneNode>(PaneNode{PaneLeaf{pane}});
}

const PaneLeaf* as_leaf(const PaneNode& node) { return std::get_if<PaneLeaf>(&node.node); }

bool is_leaf_of(const PaneNode& node, PaneId pane) {
    const auto* leaf = as_leaf(node);
    return leaf && leaf->pane == pane;
}

// Depth first, with the first subtree before the second, and it stops at the first matching leaf.
// The new split starts at ratio 0.5, with the target as first child, so the new pane lands right
// of it or below it.
bool split_in(std::unique_ptr<PaneNode>& node, PaneId target, bool stacked, PaneId new_pane) {
    if (is_leaf_of(*node, target)) {
        PaneSplit split{stacked, 0.5F, make_leaf(target), make_leaf(new_pane)};
        node = std::make_unique<PaneNode>(PaneNode{std::move(split)});
        return true;
    }
    auto* split = std::get_if<PaneSplit>(&node->node);
    if (!split) return false;
    return split_in(split->first, target, stacked, new_pane) || split_in(split->second, target, stacked, new_pane);
}

// Replaces the split that holds the pane's leaf by the sibling subtree and
// returns that subtree, or nullptr when the pane is not below `node`.
PaneNode* remove_in(std::unique_ptr<PaneNode>& node, PaneId pane) {
    // Only a split can hold the pane as a child. A root that is itself the leaf is handled by
    // layout_remove_pane before this is called.
    auto* split = std::get_if<PaneSplit>(&node->node);
    if (!split) return nullptr;
    if (is_leaf_of(*split->first, pane)) {
        // Assigning the sibling into this slot frees the old split, including the removed leaf.
        // The returned pointer is the sibling's new place in the tree.
        node = std::move(split->second);
        return node.get();
    }
    if (is_leaf_of(*split->second, pane)) {
        node = std::move(split->first);
        return node.get();
    }
    if (auto* found = remove_in(split->first, pane)) return found;
    return remove_in(split->second, pane);
}

void collect_leaves(const PaneNode& node, std::vector<PaneId>& out) {
    if (const auto* leaf = as_leaf(node)) {
        out.push_back(leaf->pane);
        return;
    }
    // A node that is not a leaf must be a split. std::get throws if it is not.
    const auto& split = std::get<PaneSplit>(node.node);
    collect_leaves(*split.first, out);
    collect_leaves(*split.second, out);
}

void collect_rects(const PaneNode& node, PaneRect area, std::vector<PaneRect>& out) {
    if (const auto* leaf = as_leaf(node)) {
        area.pane = leaf->pane;
        out.push_back(area);
        return;
    }
    const auto& split = std::get<PaneSplit>(node.node);
    PaneRect first = area;
    PaneRect second = area;
    if (split.stacked) {
        // The mid line is measured from the area's own origin. For example, y0 = 0.5, y1 = 1 and
        // ratio 0.5 give mid = 0.75: the first child gets 0.5–0.75 and the second 0.75–1.
        const float mid = (area.y1 - area.y0) * split.ratio + area.y0;
        first.y1 = mid;
        second.y0 = mid;
    } else {
        const float mid = (area.x1 - area.x0) * split.ratio + area.x0;
        first.x1 = mid;
        second.x0 = mid;
    }
    collect_rects(*split.first, first, out);
    collect_rects(*split.second, second, out);
}

// min and max that take the other value when one side is NaN, so a broken
// rectangle cannot poison the overlap of a sound one.
float min_of(float a, float b) { return std::fmin(a, b); }
float max_of(float a, float b) { return std::fmax(a, b); }

}  // namespace

PaneLayout::PaneLayout(PaneId first_pane) : root(make_leaf(first_pane)), focused(first_pane) {}

bool layout_split_pane(PaneLayout& layout, PaneId target, bool stacked, PaneId new_pane) {
    // On failure the focus is left unchanged.
    if (!split_in(layout.root, target, stacked, new_pane)) return false;
    layout.focused = new_pane;
    return true;
}

bool layout_remove_pane(PaneLayout& layout, PaneId pane) {
    // Removing the last pane changes nothing; the true result tells the caller to close the tab
    // instead.
    if (is_leaf_of(*layout.root, pane)) return true;
    PaneNode* replacement = remove_in(layout.root, pane);
    // The focus moves only when the removed pane held it. It goes to the first leaf, in tree
    // order, of the subtree that took the split's place.
    if (replacement && layout.focused == pane) layout.focused = layout_leaves(*replacement).front();
    return false;
}

void layout_focus(PaneLayout& layout, PaneId pane) {
    const auto leaves = layout_leaves(*layout.root);
    // An id that is not a leaf is ignored, and the focus stays where it was.
    if (std::ranges::find(leaves, pane) != leaves.end()) layout.focused = pane;
}

std::vector<PaneId> layout_leaves(const PaneNode& node) {
    std::vector<PaneId> out;
    collect_leaves(node, out);
    return out;
}

std::vector<PaneId> layout_single(PaneLayout& layout, PaneId keep) {
    auto leaves = layout_leaves(*layout.root);
    const auto found = std::ranges::find(leaves, keep);
    if (found == leaves.end()) return {};
    leaves.erase(found);
    // Replacing the whole tree frees every other leaf. The caller receives their ids so it can
    // close those panes.
    layout.root = make_leaf(keep);
    layout.focused = keep;
    return leaves;
}

std::vector<PaneRect> layout_leaf_rects(const PaneNode& node, PaneRect area) {
    std::vector<PaneRect> out;
    collect_rects(node, area, out);
    return out;
}

std::optional<PaneId> layout_neighbour(const PaneNode& root, PaneId from, Direction direction) {
    constexpr float epsilon = 1e-4F;
    // The pane id 0 in the starting area is only a placeholder; collect_rects overwrites it for
    // each leaf.
    const auto rects = layout_leaf_rects(root, PaneRect{0, 0.0F, 0.0F, 1.0F, 1.0F});
    const auto origin = std::ranges::find(rects, from, &PaneRect::pane);
    if (origin == rects.end()) return std::nullopt;
    const PaneRect f = *origin;

    std::optional<PaneId> best;
    float best_overlap = 0.0F;
    for (const PaneRect& c : rects) {
        if (c.pane == from) continue;
        float distance = 0.0F;
        float overlap = 0.0F;
        switch (direction) {
        // Distance runs from the candidate's facing edge to the origin's edge. For a left pane (0,
        // 0, 0.5, 1) going Right to a pane with x0 = 0.5, the distance is 0.
        case Direction::Left: distance = std::fabs(c.x1 - f.x0); break;
        case Direction::Right: distance = std::fabs(c.x0 - f.x1); break;
        case Direction::Up: distance = std::fabs(c.y1 - f.y0); break;
        case Direction::Down: distance = std::fabs(c.y0 - f.y1); break;
        }
        if (direction == Direction::Left || direction == Direction::Right) {
            overlap = min_of(f.y1, c.y1) - max_of(f.y0, c.y0);
        } else {
            overlap = min_of(f.x1, c.x1) - max_of(f.x0, c.x0);
        }
        // The candidate must touch the origin's edge within epsilon and share more than epsilon of
        // its length. Panes that meet only at a corner are excluded. In the example above, the
        // overlap along y is min(1,1) − max(0,0) = 1.
        if (!(distance < epsilon && overlap > epsilon)) continue;
        // Near-ties keep the pane earlier in tree order.
        if (!best || overlap > best_overlap + epsilon) {
            best = c.pane;
            best_overlap = overlap;
        }
    }
    return best;
}

}  // namespace layout
