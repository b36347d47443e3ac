#include "core/vault/vault.hpp"

#include <sys/stat.h>

struct VaultOpenState {};

Vault::Vault(std::filesystem::path file) : path(std::move(file)) {}
Vault::Vault(Vault&&) noexcept = default;
Vault& Vault::operator=(Vault&&) noexcept = default;
Vault::~Vault() = default;

namespace vault {

bool is_open(const Vault& v) { return v.open != nullptr; }

bool file_exists(const Vault& v) {
    struct stat st;
    return ::lstat(v.path.c_str(), &st) == 0;
}

CoreResult<std::optional<SecretString>> get_password(const Vault& v, std::string_view reference) {
    if (reference.empty()) return std::optional<SecretString>{};
    if (!is_open(v)) return std::unexpected(CoreError::VaultLocked());
    return std::optional<SecretString>{};
}

CoreResult<std::string> set_connection_password(Vault& v, std::string_view, std::string_view, std::string_view,
                                                const SecretString&, std::string_view) {
    if (!is_open(v)) return std::unexpected(CoreError::VaultLocked());
    return std::unexpected(CoreError::VaultLocked());
}

CoreResult<std::string> set_user_credentials(Vault& v, std::string_view, const SecretString&, std::string_view) {
    if (!is_open(v)) return std::unexpected(CoreError::VaultLocked());
    return std::unexpected(CoreError::VaultLocked());
}

CoreResult<std::string> set_folder_credentials(Vault& v, std::string_view, std::string_view, const SecretString&,
                                               std::string_view) {
    if (!is_open(v)) return std::unexpected(CoreError::VaultLocked());
    return std::unexpected(CoreError::VaultLocked());
}

CoreResult<> delete_entry(Vault& v, std::string_view) {
    if (!is_open(v)) return std::unexpected(CoreError::VaultLocked());
    return {};
}

CoreResult<> rename_folder_entry(Vault& v, std::string_view, std::string_view) {
    if (!is_open(v)) return std::unexpected(CoreError::VaultLocked());
    return {};
}

}  // namespace vault
