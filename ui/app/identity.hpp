#pragma once
// The application's identity: its id, which is also the name of its icon,
// and the path its resource bundle lives under.

namespace app {

inline constexpr const char* APPLICATION_ID = "de.morlo7.Travena";
inline constexpr const char* RESOURCE_BASE_PATH = "/de/morlo7/Travena";

}  // namespace app
