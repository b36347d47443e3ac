#pragma once
// The JSON inventory export and the import that merges such a file (or a
// connections.json) into the running inventory.

#include "core/error.hpp"
#include "core/store/store.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace store {

// The export document, pretty-printed; the settings are appended when asked
// for. Changes nothing.
CoreResult<std::string> export_json(const Store& store, bool include_settings);

// Merges folders, users, folder credentials and relays that are not there yet
// (relays always, under a new id when theirs is taken), saves, and returns the
// number of relays added. The settings of a file are never taken. A failed
// save leaves memory as it was before the import.
CoreResult<std::size_t> import_json(Store& store, std::string_view text);

}  // namespace store
