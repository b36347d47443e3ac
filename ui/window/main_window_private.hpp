#pragma once
// What the main window's files share beyond the public header: its layout
// limits and the helpers its build wires up. The code is split by concern:
// main_window.cpp builds, presents, closes and listens; chrome.cpp keeps the
// header, side lists, dividers and lock button in step; input.cpp holds the
// controllers.

#include "ui/gtypes.hpp"
#include "ui/window/main_window_record.hpp"

#include <cstdint>
#include <memory>

namespace window {

inline constexpr int SIDEBAR_MIN_WIDTH = 180;
// The terminals keep at least half of the window as it opens (1280 wide)
// whatever width settings.json remembers.
inline constexpr int SIDEBAR_MAX_WIDTH = 640;
inline constexpr int CONTENT_MIN_WIDTH_FOR_RIGHT_LIST = 401;
inline constexpr int RIGHT_LIST_MIN = 150;
inline constexpr int RIGHT_LIST_MAX = 600;

// main_window.cpp
// Gives the keyboard focus where typing goes when no widget claims it: the
// selected tab's focused pane; without a tab, the sidebar's search while the
// sidebar is shown; otherwise no widget at all, never a header button.
void focus_typing_target(const MainWindow& window);

// chrome.cpp
void pack_header_buttons(const WindowPtr& window);
// Shows the configured shortcuts in the header buttons' tooltips.
void update_header_tooltips(const MainWindow& window);
void on_sidebar_paned_moved(const WindowPtr& window);
void on_content_paned_moved(const WindowPtr& window);
// Lets the right tab list take its remembered width once the paned has one,
// which is only known after the first layout.
void set_sidebar_position_next_frame(const WindowPtr& window, std::uint32_t right_width);
// The sidebar divider's position for a remembered `sidebar_width`.
int applied_sidebar_width(std::uint32_t saved);
// The right tab list's width for a remembered `right_sidebar_width`.
int applied_right_list_width(std::uint32_t saved);

// input.cpp
void add_input_controllers(const WindowPtr& window);

}  // namespace window
