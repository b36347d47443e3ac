#pragma once
// The tab pages' titles, tooltips and icons, and the right tab list.

#include "ui/app/state.hpp"

#include <adwaita.h>

#include <memory>
#include <string_view>

namespace window {
struct MainWindow;
using WindowPtr = std::shared_ptr<MainWindow>;

void refresh_tab_page(app::AppState& state, AdwTabPage* page, std::string_view relay_id);
void rebuild_right_tab_list(const WindowPtr& window);

}  // namespace window
