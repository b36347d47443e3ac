#pragma once
// The three inventory records: a relay, a saved SSH user and the credentials of
// one folder. Field order is declaration order, which is also the key order of
// their JSON objects.

#include "base/secret.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct Connection {
    std::string id;
    std::string name = "Neues Relais";
    std::string group = "Server";
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    // Legacy plaintext password: absent or non-empty.
    std::optional<SecretString> password;
    std::string password_ref;
    std::string key_path;
    bool open_in_external_wezterm = false;
    std::string icon = "server";

    bool operator==(const Connection&) const = default;
};

struct SshUser {
    std::string username;
    std::optional<SecretString> password;
    std::string password_ref;
    std::string default_key_path;

    bool operator==(const SshUser&) const = default;
};

struct FolderConfig {
    std::string name;
    std::string user;
    std::optional<SecretString> password;
    std::string password_ref;

    bool operator==(const FolderConfig&) const = default;
};

// Eight lowercase hexadecimal digits from a random version-4 UUID.
std::string new_connection_id();

namespace model {
// A relay holding every default, with a fresh id.
Connection new_connection_defaults();
}  // namespace model
