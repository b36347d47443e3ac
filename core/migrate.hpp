#pragma once
// Moving legacy plaintext passwords into the vault, and the small store-level
// questions about legacy passwords and the start-up lock.

#include "core/error.hpp"
#include "base/secret.hpp"
#include "core/store/store.hpp"

#include <cstddef>
#include <string_view>

namespace migrate {

// Moves every legacy password of users, folder configurations and relays into
// the vault, proves by opening the file a second time that each reads back
// unchanged, then stores the references and clears the legacy start
// password. Returns the number of passwords moved.
CoreResult<std::size_t> migrate_passwords_to_vault(Store& store, const SecretString& master_password);

}  // namespace migrate

// 0: no start password required; 1: required and a vault file exists;
// 2: required, no vault, a legacy start password is stored; 3: required,
// neither.
int startup_lock_state(const Store& store);
bool has_plaintext_passwords(const Store& store);
bool startup_password_matches(const Store& store, std::string_view typed);
CoreResult<> store_change_master_password(Store& store, const SecretString& current_password,
                                          const SecretString& new_password);
