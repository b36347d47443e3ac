#pragma once
// What the X server shows: pixels read back from the screen, so a test
// sees whether a window really drew, not only that it is mapped. One
// GetImage of the root window: xwd -root instead reads window by window once
// several windows share a visual other than the root's (GTK's 32-bit one),
// and then paints the bottom window's own image over the ones above it.

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace screen {

// A widget's rectangle in root-window coordinates; none while it is not
// mapped or has no X surface.
std::optional<graphene_rect_t> screen_bounds(GtkWidget* widget);

// The whole screen of `display` as it is at construction.
class Shot {
public:
    explicit Shot(GdkDisplay* display);

    // The share (0 to 1) of the rectangle's pixels, its 2-pixel rim left
    // out, for which `match` (red, green, blue) holds.
    template <typename F>
    double share(const graphene_rect_t& rect, F&& match) const {
        const int x0 = std::max(0, static_cast<int>(rect.origin.x) + 2);
        const int y0 = std::max(0, static_cast<int>(rect.origin.y) + 2);
        const int x1 = std::min(width_, static_cast<int>(rect.origin.x + rect.size.width) - 2);
        const int y1 = std::min(height_, static_cast<int>(rect.origin.y + rect.size.height) - 2);
        if (x1 <= x0 || y1 <= y0) return 0;
        long hits = 0;
        for (int j = y0; j < y1; ++j)
            for (int i = x0; i < x1; ++i) {
                const std::uint32_t p = pixels_[static_cast<std::size_t>(j) * width_ + i];
                if (match(std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p))) ++hits;
            }
        return static_cast<double>(hits) / (static_cast<double>(x1 - x0) * (y1 - y0));
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;  // 0xRRGGBB, row by row
};

}  // namespace screen
