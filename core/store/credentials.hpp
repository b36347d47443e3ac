#pragma once
// Credential inheritance: the user, key and password a relay ends up with
// when it has none of its own, taken from the folders above it and from the
// saved SSH user of its effective name.

#include "core/error.hpp"
#include "core/model/resolved_connection.hpp"
#include "base/secret.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One candidate for a relay's password, in the order they are tried.
struct PasswordSource {
    enum class Kind : std::uint8_t {
        Plain,           // a legacy plaintext password
        VaultReference,  // the reference of a vault entry
    };
    Kind kind;
    SecretString text;
};

// The own user trimmed; else the nearest folder configuration's non-empty
// user, walking from the path up; else the default user; all trimmed.
std::string effective_folder_user(const Store& store, std::string_view folder, std::string_view own_user);

// The relay's own plaintext and reference, then each folder's from the path
// up, then the saved SSH user's of the effective name.
std::vector<PasswordSource> password_sources(const Store& store, std::string_view folder,
                                             const std::optional<SecretString>& own_plain,
                                             std::string_view own_reference, std::string_view own_user);

// The kind of the relay's first password source; Plain when it has none.
PasswordSource::Kind connection_password_kind(const Store& store, const Connection& connection);

// With the vault locked only the first source counts (a reference then gives
// VaultLocked); with it open, the first source that yields a password.
CoreResult<std::optional<SecretString>> resolve_password(const Store& store, std::string_view folder,
                                                         const std::optional<SecretString>& own_plain,
                                                         std::string_view own_reference, std::string_view own_user);

namespace store {
// ConnectionNotFound with the id, or an error of resolve_password.
CoreResult<ResolvedConnection> connection_credentials(const Store& store, std::string_view id);
// The same for a relay the caller has already looked up, without a second
// scan of the relay list.
CoreResult<ResolvedConnection> connection_credentials(const Store& store, const Connection& relay);
}  // namespace store
