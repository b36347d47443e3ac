#pragma once
// The distraction-free mode: full screen with every piece of chrome hidden,
// and back to what was shown before.

#include <memory>

namespace window {
struct MainWindow;

// What was shown when the mode came on.
struct ZenState {
    bool header_visible = true;
    bool sidebar_visible = true;
    bool tab_bar_visible = true;
    bool right_list_visible = false;
    bool was_fullscreen = false;
};
}  // namespace window

namespace window::zen {

void toggle_zen_mode(const std::shared_ptr<MainWindow>& window);

}  // namespace window::zen
