#pragma once
// What a numeric setting becomes where it reaches a widget, a font or a
// window. settings.json may hold any unsigned number and the settings record
// keeps what it read; only the value handed to the toolkit is bounded, to
// what the widget can show. A font of 0 points makes Pango complain and VTE
// measure empty cells, one of 10^9 points or a margin of 2^32-1 asks for a
// window larger than any screen, and a width beyond int's range turns
// negative on its way into GTK.

#include <algorithm>
#include <cstdint>

namespace applied {

inline constexpr std::uint32_t TERMINAL_FONT_MIN = 4;
inline constexpr std::uint32_t TERMINAL_FONT_MAX = 96;
inline constexpr std::uint32_t SIDEBAR_FONT_MIN = 6;
inline constexpr std::uint32_t SIDEBAR_FONT_MAX = 48;
// The largest padding the preferences offer: with more, two panes side by
// side at the largest font no longer fit the window as it opens.
inline constexpr std::uint32_t PADDING_MAX = 64;

inline int bounded(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return static_cast<int>(std::clamp(value, low, high));
}

// Points of the terminal font.
inline int terminal_font_size(std::uint32_t points) {
    return bounded(points, TERMINAL_FONT_MIN, TERMINAL_FONT_MAX);
}
// Points of the sidebar's texts.
inline int sidebar_font_size(std::uint32_t points) { return bounded(points, SIDEBAR_FONT_MIN, SIDEBAR_FONT_MAX); }
// Pixels between a terminal's text and its pane's edge.
inline int terminal_padding(std::uint32_t pixels) { return bounded(pixels, 0, PADDING_MAX); }

// A window's default extent: at least what its content needs, at most the
// monitor it opens on (`monitor` 0 or less when that is not known yet).
inline int window_extent(std::uint32_t saved, int minimum, int monitor) {
    const auto low = static_cast<std::uint32_t>(std::max(minimum, 0));
    const std::uint32_t high = monitor > 0 ? std::max(low, static_cast<std::uint32_t>(monitor)) : std::max(low, 1U << 13);
    return bounded(saved, low, high);
}

}  // namespace applied
