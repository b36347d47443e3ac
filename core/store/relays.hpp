#pragma once
// Relay lookups and changes. Every change takes a snapshot, saves
// connections.json at once and rolls memory back when the save fails; a
// password goes into the vault before the save, and a released vault entry is
// deleted only after it.

#include "core/error.hpp"
#include "core/model/password_change.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The edited fields of a relay as the relay dialog and the chooser hand them
// over; host, user, key path and icon are stored as typed.
struct ConnectionInput {
    std::string name;
    std::string group;
    std::string host;
    std::string user;
    std::string key_path;
    std::string icon = "server";
    PasswordChange password;
    std::uint16_t port = 22;
};

// Where move_connection puts a relay: before or after another relay (taking
// its folder), or at the start or end of a folder.
struct RelayMoveTarget {
    enum class Kind : std::uint8_t { BeforeRelay, AfterRelay, FolderStart, FolderEnd };
    Kind kind;
    std::string text;  // relay id, or folder path
};

struct NormalizedConnection {
    std::string name;
    std::string group;
};

namespace store {

// The first relay with this id, or null.
const Connection* connection_by_id(const Store& store, std::string_view id);
// One entry per folder of the folder list, in its order, with the relays whose
// folder is exactly that path, in relay-list order.
std::vector<std::pair<std::string, std::vector<Connection>>> connections_by_folder(const Store& store);

// The checks shared by add, update and duplicate: host, port, user, then the
// folder ("Server" when blank; at most three levels) and the name
// ("Unbenanntes Relais" when blank).
CoreResult<NormalizedConnection> normalize_connection(const ConnectionInput& input);

CoreResult<std::string> add_connection(Store& store, const ConnectionInput& input);
CoreResult<> update_connection(Store& store, std::string_view id, const ConnectionInput& input);
// Saves the input as a new relay right after the source; with Keep the copy
// gets its own vault entry holding the source's password.
CoreResult<std::string> duplicate_connection(Store& store, std::string_view source_id, const ConnectionInput& input);
CoreResult<> move_connection(Store& store, std::string_view id, const RelayMoveTarget& target);
CoreResult<> delete_connection(Store& store, std::string_view id);

}  // namespace store
