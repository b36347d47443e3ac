#pragma once
// What a terminal pane needs to start ssh for one relay: its target and the
// user, key and password it ends up with after folder inheritance.

#include "base/secret.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct ResolvedConnection {
    std::string id;
    std::string name;
    std::string host;
    std::string user;      // effective user, trimmed; empty lets ssh choose
    std::string key_path;  // own key, else the saved user's default key; may be empty
    std::optional<SecretString> password;
    std::uint16_t port = 22;
    bool utf8_support = true;
};
