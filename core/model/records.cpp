#include "core/model/records.hpp"

#include "base/random.hpp"

std::string new_connection_id() {
    // The first eight hex digits of a v4 UUID are all random bits, so the
    // version nibble never lands in the id.
    return random_uuid_hex().substr(0, 8);
}

namespace model {
Connection new_connection_defaults() {
    Connection c;
    c.id = new_connection_id();
    return c;
}
}  // namespace model
