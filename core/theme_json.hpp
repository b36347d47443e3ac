#pragma once
// The JSON form of a colour in theme files. Kept apart from theme.hpp so that
// the interface, which includes that one, does not pull in the JSON library.

#include "core/theme.hpp"

#include <nlohmann/json.hpp>

namespace theme {
nlohmann::ordered_json serialize_color(Rgba color);
}  // namespace theme
