#pragma once
// A KeePass database (KDBX 4.0 and 4.1 read, KDBX 4.1 written) held as its
// XML document, so everything this library does not interpret (Meta, custom
// data, history, icons, attachments, other groups and entries) is written
// back unchanged.
//
// Protected values (the "Password" field and others marked protected) are
// held as SecretString outside the document and wiped when they are replaced
// or the database is released. The composite key, the derived key and every
// decrypted buffer are wiped as well.
//
// Lookups (find_group, find_entry, groups, entries, Group::groups) never look
// into an entry's history and never into the recycle bin (the group named by
// Meta/RecycleBinUUID and everything below it).

#include "base/secret.hpp"
#include "kdbx/error.hpp"
#include "kdbx/key.hpp"
#include "kdbx/settings.hpp"
#include "kdbx/uuid.hpp"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdbx {

struct DatabaseState;
class Group;

enum class Protection { Plain, Protected };

// A handle to an entry of a database. It stays valid while the entry is in
// the database and the database object lives (moving the database keeps it
// valid; assigning another database to it does not).
class Entry {
public:
    Uuid uuid() const;
    Group group() const;

    // The value of a string field; none when the entry has no such field. The
    // view is valid until the field is changed or removed.
    std::optional<std::string_view> field(std::string_view key) const;
    bool is_protected(std::string_view key) const;
    // Field names in document order.
    std::vector<std::string> field_keys() const;

    // Inserts the field or replaces its value; a replaced protected value is
    // wiped. Plain values are stored as valid UTF-8 (invalid sequences become
    // U+FFFD) and control characters XML cannot carry are dropped on save.
    // A change updates the entry's modification time.
    void set_field(std::string_view key, std::string_view value, Protection protection = Protection::Plain);
    bool remove_field(std::string_view key);

    friend bool operator==(const Entry& a, const Entry& b) { return a.node_ == b.node_; }

private:
    friend class Database;
    friend class Group;
    Entry(DatabaseState* db, pugi::xml_node node) : db_(db), node_(node) {}
    DatabaseState* db_;
    pugi::xml_node node_;
};

class Group {
public:
    Uuid uuid() const;
    std::string_view name() const;
    // None for the root group.
    std::optional<Group> parent() const;

    // Direct child groups and entries in document order.
    std::vector<Group> groups() const;
    std::vector<Entry> entries() const;

    // The new group or entry gets a fresh random UUID and creation times. An
    // entry starts without fields.
    Group add_group(std::string_view name);
    Entry add_entry();

    friend bool operator==(const Group& a, const Group& b) { return a.node_ == b.node_; }

private:
    friend class Database;
    friend class Entry;
    Group(DatabaseState* db, pugi::xml_node node) : db_(db), node_(node) {}
    DatabaseState* db_;
    pugi::xml_node node_;
};

class Database {
public:
    // An empty database: a root group with the given name, no key yet.
    static Database create(const Settings& settings, std::string_view root_group_name);
    // Opens a KDBX 4 file. A wrong key gives ErrorKind::WrongKey; files that
    // are not KDBX 4 or use an unsupported cipher or stream give Unsupported.
    static Result<Database> open(std::span<const std::uint8_t> file, const CompositeKey& key,
                                 const Limits& limits = {});
    // Like open(); a failure to read the file gives ErrorKind::Io with the
    // operating system's error in Error::code.
    static Result<Database> open_file(const std::filesystem::path& path, const CompositeKey& key,
                                      const Limits& limits = {});

    // Copies are deep: document, protected values, settings and kept key.
    Database(const Database& other);
    Database& operator=(const Database& other);
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    ~Database();

    // Writes the database as KDBX 4.1 and sets its version to 4.1. Each call
    // draws a fresh master seed, IV and inner stream key. The derived key is
    // kept: with the key the database was opened or last saved with, no key
    // derivation runs; any other key gets a new KDF salt and a derivation.
    Result<std::vector<std::uint8_t>> serialize(const CompositeKey& key);
    // Sets a new master key now: new KDF salt, new derived key.
    Result<void> change_key(const CompositeKey& key);
    // The next serialize() derives a new key (with a new salt) when the key
    // derivation parameters change.
    void set_settings(const Settings& settings);

    Version version() const;
    Settings settings() const;

    Group root();
    // Every group (depth first, root first) and every entry (group by group in
    // that order).
    std::vector<Group> groups();
    std::vector<Entry> entries();
    std::optional<Group> find_group(const Uuid& id);
    std::optional<Entry> find_entry(const Uuid& id);
    // Removes the entry with its history and records it in DeletedObjects so
    // that merging programs do not bring it back. The handle is invalid then.
    void remove_entry(Entry entry);

private:
    explicit Database(std::unique_ptr<DatabaseState> state);
    std::unique_ptr<DatabaseState> state_;
};

}  // namespace kdbx
