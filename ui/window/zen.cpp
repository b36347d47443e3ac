#include "ui/window/zen.hpp"

#include "ui/window/main_window.hpp"

// Placeholder until the mode exists: the window stays as it is.
void window::zen::toggle_zen_mode(const std::shared_ptr<MainWindow>&) {}
