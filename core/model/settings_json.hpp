#pragma once
// The JSON form of the settings, and the lenient value readers that the
// record forms share with it. Kept apart from settings.hpp so that the
// interface, which includes that one, does not pull in the JSON library.

#include "core/model/settings.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace model {
// The settings object: the known keys in declaration order, then the extras.
nlohmann::ordered_json settings_serialize(const Settings& settings);
// Lenient: never fails; anything unusable takes its default.
Settings settings_from_json(const nlohmann::ordered_json& value);
}  // namespace model

std::uint32_t read_u32_lenient(const nlohmann::ordered_json* value, std::uint32_t fallback);
bool read_bool_lenient(const nlohmann::ordered_json* value, bool fallback);
