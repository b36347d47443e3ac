#pragma once
// The window's chrome: which side lists and bars are shown, the tab bar's
// position and the lock button.

#include "core/model/settings.hpp"

#include <cstdint>
#include <memory>

namespace window {
struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;

void apply_chrome_visibility(const WindowPtr& window, const Settings& settings);
// Which of the tab bar and the right tab list is shown; never both.
enum class TabChrome : std::uint8_t { TabBar, RightList, None };
// The one place that shows and hides that pair.
void set_tab_chrome(const MainWindow& window, TabChrome shown);
TabChrome tab_chrome_for(const Settings& settings);
void toggle_left_sidebar(const WindowPtr& window);
void toggle_right_tab_list(const WindowPtr& window);
void apply_tabbar_position(const WindowPtr& window);
void update_lock_button(const WindowPtr& window);

}  // namespace window
