#pragma once
// What an edit does with the stored password of a relay, a saved SSH user or
// a folder.

#include "base/secret.hpp"

#include <cstdint>

struct PasswordChange {
    enum class Kind : std::uint8_t {
        Keep,    // leave the stored password as it is
        Remove,  // empty the reference and the legacy plaintext; the vault entry goes after the save
        Set,     // store `text` in the vault and keep the entry's reference
    };

    Kind kind = Kind::Keep;
    SecretString text;  // Set only

    static PasswordChange keep() { return {}; }
    static PasswordChange remove() { return {Kind::Remove, {}}; }
    static PasswordChange set(SecretString password) { return {Kind::Set, std::move(password)}; }
};
