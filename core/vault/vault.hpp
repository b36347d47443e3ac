#pragma once
// The password vault: one KDBX 4 file behind a master password. Locked, only
// its path is known; open, the whole database and the master key are in
// memory and every change is written back at once.
//
// Other programs may save the file while it is open here (a second instance,
// KeePassXC on a synced folder). A write then applies its change to the file
// as it is now, read with the kept key, so their changes stay; when the kept
// key no longer opens it (the master password was changed elsewhere), the
// write fails with VaultWrite ("Der Tresor wurde außerhalb geändert …") and
// changes neither the file nor the open database.

#include "core/error.hpp"
#include "base/secret.hpp"
#include "kdbx/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Which entry a writer fills: the one the reference names (else the one the
// writer's own lookup by relay id or title finds, else a new one), or always a
// new one. A record whose reference other records share needs its own entry:
// the lookups would find the shared one again.
enum class EntryTarget : std::uint8_t { Existing, New };

// What an open vault does. The store reaches the vault only through these
// calls, so its ordering rules can be checked against a recording double.
class VaultBackend {
public:
    virtual ~VaultBackend() = default;
    virtual CoreResult<std::optional<SecretString>> get_password(std::string_view reference) const = 0;
    virtual CoreResult<std::string> set_connection_password(std::string_view relay_id, std::string_view relay_name,
                                                            std::string_view user_name, const SecretString& password,
                                                            std::string_view existing_reference, EntryTarget target) = 0;
    virtual CoreResult<std::string> set_user_credentials(std::string_view user_name, const SecretString& password,
                                                         std::string_view existing_reference, EntryTarget target) = 0;
    virtual CoreResult<std::string> set_folder_credentials(std::string_view folder_path, std::string_view user_name,
                                                           const SecretString& password,
                                                           std::string_view existing_reference,
                                                           EntryTarget target) = 0;
    virtual CoreResult<> delete_entry(std::string_view reference) = 0;
    virtual CoreResult<> rename_folder_entry(std::string_view reference, std::string_view new_folder_path) = 0;
    // False when a database is held without its key: writers then refuse.
    virtual bool can_write() const { return true; }
};

struct Vault {
    explicit Vault(std::filesystem::path file = {});
    Vault(Vault&&) noexcept;
    Vault& operator=(Vault&&) noexcept;
    ~Vault();

    std::filesystem::path path;
    // The open database with its key; absent while locked.
    std::unique_ptr<VaultBackend> open;
};

namespace vault {

// The parameters of a new vault: AES-256, GZip, Argon2d v0x13 with 10
// iterations, 64 MiB and 2 lanes.
kdbx::Settings new_vault_settings();

// Creates a new vault file; refuses when anything exists at the path. The
// settings are those of a new vault unless a caller (tests) asks otherwise.
CoreResult<> create(Vault& vault, const SecretString& master_password,
                    const kdbx::Settings& settings = new_vault_settings());
// Reads and decrypts the file; on failure the vault keeps its state.
CoreResult<> unlock(Vault& vault, const SecretString& master_password);
// Releases (and wipes) the database and the key.
void lock(Vault& vault);
// Re-encrypts the file under a new password; the vault stays open or locked.
CoreResult<> change_master_password(Vault& vault, const SecretString& current_password,
                                    const SecretString& new_password);

// Whether the vault holds an open database.
bool is_open(const Vault& vault);
// Whether a directory entry of any kind is at the vault path (a link is not
// followed).
bool file_exists(const Vault& vault);

// Looks an entry up by reference; an empty reference gives no password.
CoreResult<std::optional<SecretString>> get_password(const Vault& vault, std::string_view reference);

// The writers return the reference of the entry written.
CoreResult<std::string> set_connection_password(Vault& vault, std::string_view relay_id, std::string_view relay_name,
                                                std::string_view user_name, const SecretString& password,
                                                std::string_view existing_reference,
                                                EntryTarget target = EntryTarget::Existing);
CoreResult<std::string> set_user_credentials(Vault& vault, std::string_view user_name, const SecretString& password,
                                             std::string_view existing_reference,
                                             EntryTarget target = EntryTarget::Existing);
CoreResult<std::string> set_folder_credentials(Vault& vault, std::string_view folder_path, std::string_view user_name,
                                               const SecretString& password, std::string_view existing_reference,
                                               EntryTarget target = EntryTarget::Existing);
CoreResult<> delete_entry(Vault& vault, std::string_view reference);
CoreResult<> rename_folder_entry(Vault& vault, std::string_view reference, std::string_view new_folder_path);

}  // namespace vault
