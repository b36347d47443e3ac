/*
 * Keeps a KDBX vault file and its decrypted database in step. The free functions in namespace
 * vault check the Vault's state and forward to a KdbxVault, which holds the database, the
 * composite key and the SHA-256 of the file as it was last read or written. Each write first gets
 * the database as the file now holds it, reopening with the kept key only when the digest differs.
 * It applies the change to that copy, serializes it and atomically replaces the file, or the final
 * symlink target. Only then does it adopt the copy and the new digest. Entries live in named
 * groups under a group titled Travena, which is created under the root when none is found.
 */
#include "core/vault/vault.hpp"

#include "base/files.hpp"
#include "kdbx/crypto.hpp"
#include "kdbx/database.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Sorts KDBX open failures into vault errors. A wrong key becomes WrongMasterPassword and a
// missing file becomes NoVault. Every other I/O, unsupported or corrupt case becomes VaultCorrupt
// with the library's message. The return after the switch covers kind values outside the listed
// ones.
CoreError map_open_error(const kdbx::Error& e) {
    switch (e.kind) {
    case kdbx::ErrorKind::WrongKey: return CoreError::WrongMasterPassword();
    case kdbx::ErrorKind::Io:
        if (e.code == std::errc::no_such_file_or_directory) return CoreError::NoVault();
        return CoreError::VaultCorrupt(e.message);
    case kdbx::ErrorKind::Unsupported:
    case kdbx::ErrorKind::Corrupt: return CoreError::VaultCorrupt(e.message);
    }
    return CoreError::VaultCorrupt(e.message);
}

// Temporary files of vault saves carry a name of their own, so that leftovers
// of an interrupted save (complete copies of the vault, perhaps under an old
// master password) can be told apart and removed.
constexpr std::string_view vault_temp_prefix = ".travena-vault-";

// The largest file the KDBX reader would accept; anything larger is refused
// before it is read.
const std::size_t vault_file_cap = static_cast<std::size_t>(kdbx::max_file_bytes(kdbx::Limits{}));

// Prefix of every error a write reports when the file can no longer be reread or reopened with the
// kept key. database_on_disk appends either a detail after a colon or a fixed clause.
constexpr std::string_view changed_elsewhere = "Der Tresor wurde außerhalb geändert";

// Reads the whole file and refuses more than vault_file_cap bytes. ENOENT becomes NoVault so
// callers can tell a missing vault apart. Any other failure is reported as VaultWrite with the OS
// description, also when the read serves an unlock.
CoreResult<std::string> read_vault_file(const fs::path& path) {
    auto bytes = read_file(path, vault_file_cap);
    if (bytes) return std::move(*bytes);
    if (bytes.error().code == ENOENT) return std::unexpected(CoreError::NoVault());
    return std::unexpected(CoreError::VaultWrite(bytes.error().description));
}

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the raw file bytes, copied into a fixed 32-byte array so that two digests compare
// with ==.
Digest digest_of(std::string_view bytes) {
    auto hash = kdbx::crypto::sha256({std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())});
    Digest out;
    std::copy(hash.bytes.begin(), hash.bytes.end(), out.begin());
    return out;
}

// Views the string's bytes without copying; the span is valid only while the string lives
// unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Views the vector as text for the write and digest calls, under the same lifetime rule.
std::string_view as_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A vault path that is a symbolic link keeps being one: the new file goes
// next to the link's final target and replaces that, so the linked file keeps
// receiving the changes.
fs::path save_target(const fs::path& path) {
    // Follows at most 40 links. A relative target is resolved against the link's directory, e.g. a
    // link /a/v.kdbx to ../b/v.kdbx gives /a/../b/v.kdbx. An unreadable link, or a chain longer
    // than the limit, ends the walk at the path reached so far.
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

// Removes leftover temporaries older than kStaleTempAge from the directory a save would write
// into. That is the final link target's directory, which need not be the vault path's.
void remove_stale_saves(const fs::path& path) {
    remove_stale_temporaries(save_target(path).parent_path(), vault_temp_prefix, kStaleTempAge);
}

// Serializes with the given key. serialize errors become VaultWrite, so every failure to produce
// file bytes reads as a write failure.
CoreResult<std::vector<std::uint8_t>> dump(kdbx::Database& db, const kdbx::CompositeKey& key) {
    auto bytes = db.serialize(key);
    if (!bytes) return std::unexpected(CoreError::VaultWrite(bytes.error().message));
    return std::move(*bytes);
}

// Clears stale temporaries first, then replaces the resolved target through a temporary named with
// vault_temp_prefix, so a link at the vault path itself stays in place.
CoreResult<> write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    remove_stale_saves(path);
    auto written = atomic_write(save_target(path), as_text(bytes), vault_temp_prefix);
    if (!written) return std::unexpected(CoreError::VaultWrite(written.error().description));
    return {};
}

// A reference is the hex form of an entry UUID. Text that from_hex rejects is no reference, and
// out is then left untouched.
bool is_entry_reference(std::string_view text, kdbx::Uuid& out) {
    auto id = kdbx::Uuid::from_hex(text);
    if (!id) return false;
    out = *id;
    return true;
}

// Empty when the text is no UUID or when no entry has that UUID.
std::optional<kdbx::Entry> entry_by_reference(kdbx::Database& db, std::string_view reference) {
    kdbx::Uuid id;
    if (!is_entry_reference(reference, id)) return std::nullopt;
    return db.find_entry(id);
}

// Linear scan over db.entries() in which the first entry whose field equals value exactly wins;
// later duplicates are never returned.
std::optional<kdbx::Entry> find_entry_by_field(kdbx::Database& db, std::string_view field, std::string_view value) {
    for (auto& entry : db.entries())
        if (auto v = entry.field(field); v && *v == value) return entry;
    return std::nullopt;
}

// Finds the first group named Travena among db.groups() and creates it under the root when none
// exists. It then finds the first child of that group with the given name, adding one when absent.
// Calling it again with the same name finds the group made before rather than adding a second.
kdbx::Group ensure_group(kdbx::Database& db, std::string_view name) {
    std::optional<kdbx::Group> travena;
    for (auto& g : db.groups())
        if (g.name() == "Travena") {
            travena = g;
            break;
        }
    if (!travena) travena = db.root().add_group("Travena");
    for (auto& child : travena->groups())
        if (child.name() == name) return child;
    return travena->add_group(name);
}

// The entry a reference names, else the first entry directly inside the
// group with this title, else a new entry there; always a new one when asked.
kdbx::Entry find_or_add_titled(kdbx::Database& db, std::string_view existing, std::string_view group_name,
                               std::string_view title, EntryTarget target) {
    // With New the reference and the title are ignored, but the group is still ensured so the new
    // entry lands in it.
    if (target == EntryTarget::New) return ensure_group(db, group_name).add_entry();
    if (auto entry = entry_by_reference(db, existing)) return *entry;
    auto group = ensure_group(db, group_name);
    // Only entries directly in the group are searched, and the Title must match exactly.
    for (auto& entry : group.entries())
        if (auto t = entry.field("Title"); t && *t == title) return entry;
    return group.add_entry();
}

// The database and key of an open vault file.
class KdbxVault final : public VaultBackend {
public:
    // file_digest must be the digest of the bytes db was read from or written as. Any other value
    // only makes the first write reopen the file.
    KdbxVault(fs::path path, kdbx::Database db, kdbx::CompositeKey key, const Digest& file_digest)
        : path_(std::move(path)), db_(std::move(db)), key_(std::move(key)), file_digest_(file_digest) {}

    kdbx::Database& database() { return db_; }

    // Tries three lookups in order: the reference as a UUID, an entry whose Notes are exactly
    // travena_id=<reference>, and an entry titled exactly like the reference. All three are
    // computed before the loop. The first candidate with a non-empty Password wins, so an entry
    // found by UUID with an empty password falls through to the others. No match gives an empty
    // optional, not an error.
    CoreResult<std::optional<SecretString>> get_password(std::string_view reference) const override {
        auto& db = db_;
        std::optional<kdbx::Entry> candidates[3] = {
            entry_by_reference(db, reference),
            find_entry_by_field(db, "Notes", "travena_id=" + std::string(reference)),
            find_entry_by_field(db, "Title", reference),
        };
        for (auto& candidate : candidates) {
            if (!candidate) continue;
            auto password = candidate->field("Password");
            if (password && !password->empty()) return std::optional<SecretString>(SecretString(*password));
        }
        return std::optional<SecretString>{};
    }

    // With Existing the entry is the one the reference names, else one whose Notes carry this
    // relay id (only for a non-empty id). Otherwise, and always with New, a new entry is added to
    // the Connections group. Title, UserName, Password, Notes and a travena_id field are then
    // overwritten; e.g. name Office and id r1 give the title Relais: Office (r1). Returns the
    // entry's UUID in hex.
    CoreResult<std::string> set_connection_password(std::string_view relay_id, std::string_view relay_name,
                                                    std::string_view user_name, const SecretString& password,
                                                    std::string_view existing, EntryTarget target) override {
        return write_entry([&](kdbx::Database& db) {
            std::optional<kdbx::Entry> entry;
            if (target == EntryTarget::Existing) entry = entry_by_reference(db, existing);
            if (!entry && target == EntryTarget::Existing && !relay_id.empty())
                entry = find_entry_by_field(db, "Notes", "travena_id=" + std::string(relay_id));
            if (!entry) entry = ensure_group(db, "Connections").add_entry();
            std::string id(relay_id);
            entry->set_field("Title", "Relais: " + std::string(relay_name) + " (" + id + ")");
            entry->set_field("UserName", user_name);
            entry->set_field("Password", password.view(), kdbx::Protection::Protected);
            // Notes and the extra field both carry the id; the Notes form is the one searched here
            // and by get_password.
            entry->set_field("Notes", "travena_id=" + id);
            entry->set_field("travena_id", id);
            return entry->uuid();
        });
    }

    // The entry comes from find_or_add_titled in Users with the title User: <name>, and a found
    // entry gets its title rewritten to that same text.
    CoreResult<std::string> set_user_credentials(std::string_view user_name, const SecretString& password,
                                                 std::string_view existing, EntryTarget target) override {
        return write_entry([&](kdbx::Database& db) {
            const std::string title = "User: " + std::string(user_name);
            auto entry = find_or_add_titled(db, existing, "Users", title, target);
            entry.set_field("Title", title);
            entry.set_field("UserName", user_name);
            entry.set_field("Password", password.view(), kdbx::Protection::Protected);
            return entry.uuid();
        });
    }

    // Works like set_user_credentials in Folders, and also records the path in Notes and in a
    // folder_path field. The title holds the whole path, so a different path finds no title match
    // and adds an entry.
    CoreResult<std::string> set_folder_credentials(std::string_view folder_path, std::string_view user_name,
                                                   const SecretString& password, std::string_view existing,
                                                   EntryTarget target) override {
        return write_entry([&](kdbx::Database& db) {
            const std::string title = "Folder: " + std::string(folder_path);
            auto entry = find_or_add_titled(db, existing, "Folders", title, target);
            entry.set_field("Title", title);
            entry.set_field("UserName", user_name);
            entry.set_field("Password", password.view(), kdbx::Protection::Protected);
            entry.set_field("Notes", "folder_path=" + std::string(folder_path));
            entry.set_field("folder_path", folder_path);
            return entry.uuid();
        });
    }

    // Rewrites the title, Notes and folder_path of the named entry. When the reference names no
    // entry the database stays as it was, yet the file is still reread, reserialized and
    // rewritten.
    CoreResult<> rename_folder_entry(std::string_view reference, std::string_view new_path) override {
        auto written = write_entry([&](kdbx::Database& db) {
            if (auto entry = entry_by_reference(db, reference)) {
                const std::string path(new_path);
                entry->set_field("Title", "Folder: " + path);
                entry->set_field("Notes", "folder_path=" + path);
                entry->set_field("folder_path", path);
            }
            // The caller discards this UUID; a default one only satisfies write_entry's return
            // type.
            return kdbx::Uuid{};
        });
        if (!written) return std::unexpected(written.error());
        return {};
    }

    // Removes the named entry. An unknown reference is no error, and the file is still rewritten.
    CoreResult<> delete_entry(std::string_view reference) override {
        auto written = write_entry([&](kdbx::Database& db) {
            if (auto entry = entry_by_reference(db, reference)) db.remove_entry(*entry);
            return kdbx::Uuid{};
        });
        if (!written) return std::unexpected(written.error());
        return {};
    }

private:
    // Every save writes the whole file. Another instance of the program or
    // KeePassXC may have saved the file since this one last read or wrote it;
    // then the change is applied to the file as it is now (read with the kept
    // key), so their changes stay. The change works on a copy that becomes
    // the open database only once it is saved: a failure changes nothing.
    template <typename Change>
    CoreResult<std::string> write_entry(Change&& change) {
        // Order matters: the change must run on the database as the file holds it now. db_ and
        // file_digest_ are replaced only after write_file succeeded, so any earlier return leaves
        // both as they were.
        auto current = database_on_disk();
        if (!current) return std::unexpected(current.error());
        kdbx::Uuid id = change(*current);
        // Serializing with key_ keeps the master password this instance was opened with.
        auto bytes = dump(*current, key_);
        if (!bytes) return std::unexpected(bytes.error());
        if (auto saved = write_file(path_, *bytes); !saved) return std::unexpected(saved.error());
        db_ = std::move(*current);
        // Digest of exactly the bytes written, so the next write recognises its own save and skips
        // reopening.
        file_digest_ = digest_of(as_text(*bytes));
        return id.hex();
    }

    // The database as the file holds it now: a copy of the open one when the
    // file is still what this instance last read or wrote.
    CoreResult<kdbx::Database> database_on_disk() const {
        // A failed read is reported as a write failure under the changed-elsewhere prefix. A
        // missing file is described by the OS text for ENOENT rather than the NoVault message.
        auto bytes = read_vault_file(path_);
        if (!bytes) {
            const std::string detail =
                bytes.error() == CoreError::NoVault() ? os_error_text(ENOENT) : bytes.error().text;
            return std::unexpected(CoreError::VaultWrite(std::string(changed_elsewhere) + ": " + detail));
        }
        // Unchanged file: a copy of db_ is returned, which avoids a second key derivation and
        // decryption.
        if (digest_of(*bytes) == file_digest_) return db_;
        auto db = kdbx::Database::open(as_bytes(*bytes), key_);
        // The file bytes are wiped once decryption was tried, whether or not opening worked.
        wipe_string(*bytes);
        if (db) return std::move(*db);
        // WrongKey here means the file now needs another master password, so it gets its own
        // clause. Other failures carry the library's message.
        if (db.error().kind == kdbx::ErrorKind::WrongKey)
            return std::unexpected(CoreError::VaultWrite(
                std::string(changed_elsewhere) + " und lässt sich mit dem bisherigen Master-Passwort nicht öffnen"));
        return std::unexpected(CoreError::VaultWrite(std::string(changed_elsewhere) + ": " + db.error().message));
    }

    // Path as given, possibly a symbolic link; each save resolves its target anew.
    fs::path path_;
    // Lookups of the KDBX layer are non-const; reading a password changes nothing.
    mutable kdbx::Database db_;
    kdbx::CompositeKey key_;
    // SHA-256 of the file as this instance last read or wrote it.
    Digest file_digest_;
};

struct OpenedFile {
    kdbx::Database db;
    Digest digest;
};

// The digest is taken before wipe_string clears the bytes it is computed from. Open errors go
// through map_open_error, while read errors pass through unchanged.
CoreResult<OpenedFile> open_with(const fs::path& path, const kdbx::CompositeKey& key) {
    auto bytes = read_vault_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    const Digest digest = digest_of(*bytes);
    auto db = kdbx::Database::open(as_bytes(*bytes), key);
    wipe_string(*bytes);
    if (!db) return std::unexpected(map_open_error(db.error()));
    return OpenedFile{std::move(*db), digest};
}

}  // namespace

Vault::Vault(fs::path file) : path(std::move(file)) {}
Vault::Vault(Vault&&) noexcept = default;
Vault& Vault::operator=(Vault&&) noexcept = default;
Vault::~Vault() = default;

namespace vault {

namespace {
// A backend is writable only when one is present and its can_write() holds. Otherwise the writers
// below report VaultLocked, also for a backend that holds a database without its key.
VaultBackend* writable(Vault& v) { return v.open && v.open->can_write() ? v.open.get() : nullptr; }
}  // namespace

kdbx::Settings new_vault_settings() {
    kdbx::Settings s;
    s.cipher = kdbx::Cipher::Aes256;
    s.compression = kdbx::Compression::GZip;
    s.kdf = kdbx::KdfParams{kdbx::KdfKind::Argon2d, 10, 64ull * 1024 * 1024, 2, 0x13};
    return s;
}

// An empty password is refused before any work. lstat does not follow links, so even a dangling
// link at the path counts as existing.
CoreResult<> create(Vault& v, const SecretString& password, const kdbx::Settings& settings) {
    if (password.empty()) return std::unexpected(CoreError::EmptyPassword());
    struct stat st;
    if (::lstat(v.path.c_str(), &st) == 0) return std::unexpected(CoreError::VaultPathExists());

    auto db = kdbx::Database::create(settings, "Root");
    // The new database gets the Travena group with Connections, Folders and Users before its first
    // save.
    for (const char* name : {"Connections", "Folders", "Users"}) ensure_group(db, name);
    auto key = kdbx::CompositeKey::from_password(password.view());
    auto bytes = dump(db, key);
    if (!bytes) return std::unexpected(bytes.error());
    // The check above ran before the key derivation; publishing refuses a
    // file that appeared meanwhile instead of replacing it.
    auto written = atomic_write_new(v.path, as_text(*bytes), vault_temp_prefix);
    if (!written) {
        if (written.error().code == EEXIST) return std::unexpected(CoreError::VaultPathExists());
        return std::unexpected(CoreError::VaultWrite(written.error().description));
    }
    // The open vault keeps the digest of the bytes just written, so its first write does not
    // reopen the file.
    v.open = std::make_unique<KdbxVault>(v.path, std::move(db), std::move(key), digest_of(as_text(*bytes)));
    return {};
}

// Any failure returns before v.open is touched. A successful unlock also replaces a database that
// is already open.
CoreResult<> unlock(Vault& v, const SecretString& password) {
    auto key = kdbx::CompositeKey::from_password(password.view());
    auto opened = open_with(v.path, key);
    if (!opened) return std::unexpected(opened.error());
    // Stale temporaries are swept only once the password has opened the file.
    remove_stale_saves(v.path);
    v.open = std::make_unique<KdbxVault>(v.path, std::move(opened->db), std::move(key), opened->digest);
    return {};
}

// Destroying the backend releases the database and the key; locking a locked vault does nothing.
void lock(Vault& v) { v.open.reset(); }

// An empty new password is refused. The current one is checked by opening the file with it, so a
// wrong one gives WrongMasterPassword.
CoreResult<> change_master_password(Vault& v, const SecretString& current, const SecretString& fresh) {
    if (fresh.empty()) return std::unexpected(CoreError::EmptyPassword());
    // Always from the file, not from an open database: the file may have
    // been changed elsewhere, and those changes stay.
    auto opened = open_with(v.path, kdbx::CompositeKey::from_password(current.view()));
    if (!opened) return std::unexpected(opened.error());
    auto key = kdbx::CompositeKey::from_password(fresh.view());
    // Sets the master key change time that KeePass clients show and act on.
    if (auto changed = opened->db.change_key(key); !changed)
        return std::unexpected(CoreError::VaultWrite(changed.error().message));
    auto bytes = dump(opened->db, key);
    if (!bytes) return std::unexpected(bytes.error());
    // A failed write returns before v.open changes, so an open vault keeps its old database and
    // key.
    if (auto written = write_file(v.path, *bytes); !written) return written;
    // Only an open vault adopts the new database and key; a locked one stays locked.
    if (v.open)
        v.open = std::make_unique<KdbxVault>(v.path, std::move(opened->db), std::move(key), digest_of(as_text(*bytes)));
    return {};
}

bool is_open(const Vault& v) { return v.open != nullptr; }

bool file_exists(const Vault& v) {
    struct stat st;
    return ::lstat(v.path.c_str(), &st) == 0;
}

// An empty reference yields no password even while the vault is locked, because the lock check
// comes after it.
CoreResult<std::optional<SecretString>> get_password(const Vault& v, std::string_view reference) {
    if (reference.empty()) return std::optional<SecretString>{};
    if (!v.open) return std::unexpected(CoreError::VaultLocked());
    return v.open->get_password(reference);
}

CoreResult<std::string> set_connection_password(Vault& v, std::string_view relay_id, std::string_view relay_name,
                                                std::string_view user_name, const SecretString& password,
                                                std::string_view existing, EntryTarget target) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->set_connection_password(relay_id, relay_name, user_name, password, existing, target);
}

CoreResult<std::string> set_user_credentials(Vault& v, std::string_view user_name, const SecretString& password,
                                             std::string_view existing, EntryTarget target) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->set_user_credentials(user_name, password, existing, target);
}

CoreResult<std::string> set_folder_credentials(Vault& v, std::string_view folder_path, std::string_view user_name,
                                               const SecretString& password, std::string_view existing,
                                               EntryTarget target) {
    auto* b = writable(v);
    if (!b) return std::unexpected(CoreError::VaultLocked());
    return b->set_folder_credentials(folder_path, user_name, password, existing, target);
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
