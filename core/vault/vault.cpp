#include "core/vault/vault.hpp"

#include <sys/stat.h>

Vault::Vault(std::filesystem::path file) : path(std::move(file)) {}
Vault::Vault(Vault&&) noexcept = default;
Vault& Vault::operator=(Vault&&) noexcept = default;
Vault::~Vault() = default;

namespace vault {

namespace {
VaultBackend* writable(Vault& v) { return v.open && v.open->can_write() ? v.open.get() : nullptr; }
}  // namespace

bool is_open(const Vault& v) { return v.open != nullptr; }

bool file_exists(const Vault& v) {
    struct stat st;
    return ::lstat(v.path.c_str(), &st) == 0;
}

CoreResult<std::optional<SecretString>> get_password(const Vault& v, std::string_view reference) {
    if (reference.empty()) return std::optional<SecretString>{};
    if (!v.open) return std::unexpected(CoreError::VaultLocked());
    return v.open->get_password(reference);
}

CoreResult<std::string> set_connection_password(Vault& v, std::string_view relay_id, std::string_view relay_name,
                                                std::string_view user_name, const SecretString& password,
                                                std::string_view existing) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->set_connection_password(relay_id, relay_name, user_name, password, existing);
}

CoreResult<std::string> set_user_credentials(Vault& v, std::string_view user_name, const SecretString& password,
                                             std::string_view existing) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->set_user_credentials(user_name, password, existing);
}

CoreResult<std::string> set_folder_credentials(Vault& v, std::string_view folder_path, std::string_view user_name,
                                               const SecretString& password, std::string_view existing) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->set_folder_credentials(folder_path, user_name, password, existing);
}

CoreResult<> delete_entry(Vault& v, std::string_view reference) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->delete_entry(reference);
}

CoreResult<> rename_folder_entry(Vault& v, std::string_view reference, std::string_view new_folder_path) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->rename_folder_entry(reference, new_folder_path);
}

}  // namespace vault
