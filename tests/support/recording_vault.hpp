#pragma once
// An open vault in memory that records every call the store makes, in order,
// together with the content of connections.json at the moment of the call, so
// a test can tell whether a vault step came before or after the inventory
// save. Each kind of call can be told to fail.

#include "base/random.hpp"
#include "core/vault/vault.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

class RecordingVault : public VaultBackend {
public:
    struct Call {
        std::string what;       // "get", "set_connection", "set_user", "set_folder", "delete", "rename"
        std::string argument;   // reference, relay id, user name or folder path
        std::string argument2;  // new folder path (rename), user name (set_*)
        std::string inventory;  // connections.json when the call came; empty when not watched
    };

    // `watch`: connections.json of the store under test; empty watches nothing.
    explicit RecordingVault(std::filesystem::path watch = {}) : watch_(std::move(watch)) {}

    std::map<std::string, std::string> entries;  // reference → password
    std::map<std::string, std::string> folder_of;  // reference → folder path (folder entries)
    std::set<std::string> failing;                 // kinds of call that return VaultWrite
    mutable std::vector<Call> calls;

    // Adds an entry and returns its reference.
    std::string add(const std::string& password) {
        std::string reference = random_uuid_hex();
        entries[reference] = password;
        return reference;
    }

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.what);
        return out;
    }

    std::size_t count(const std::string& what) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.what == what;
        return n;
    }

    CoreResult<std::optional<SecretString>> get_password(std::string_view reference) const override {
        record("get", reference);
        if (failing.contains("get")) return std::unexpected(CoreError::VaultCorrupt("test"));
        auto it = entries.find(std::string(reference));
        if (it == entries.end() || it->second.empty()) return std::optional<SecretString>{};
        return std::optional<SecretString>(SecretString(it->second));
    }

    CoreResult<std::string> set_connection_password(std::string_view relay_id, std::string_view, std::string_view user,
                                                    const SecretString& password, std::string_view existing,
                                                    EntryTarget target) override {
        return write("set_connection", relay_id, user, password, existing, target);
    }

    CoreResult<std::string> set_user_credentials(std::string_view user, const SecretString& password,
                                                 std::string_view existing, EntryTarget target) override {
        return write("set_user", user, user, password, existing, target);
    }

    CoreResult<std::string> set_folder_credentials(std::string_view folder, std::string_view user,
                                                   const SecretString& password, std::string_view existing,
                                                   EntryTarget target) override {
        auto reference = write("set_folder", folder, user, password, existing, target);
        if (reference) folder_of[*reference] = std::string(folder);
        return reference;
    }

    CoreResult<> delete_entry(std::string_view reference) override {
        record("delete", reference);
        if (failing.contains("delete")) return std::unexpected(CoreError::VaultWrite("test"));
        entries.erase(std::string(reference));
        folder_of.erase(std::string(reference));
        return {};
    }

    CoreResult<> rename_folder_entry(std::string_view reference, std::string_view new_path) override {
        record("rename", reference, new_path);
        if (failing.contains("rename")) return std::unexpected(CoreError::VaultWrite("test"));
        folder_of[std::string(reference)] = std::string(new_path);
        return {};
    }

private:
    void record(std::string what, std::string_view argument, std::string_view argument2 = {}) const {
        std::string inventory;
        if (!watch_.empty()) {
            std::ifstream in(watch_, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            inventory = ss.str();
        }
        calls.push_back({std::move(what), std::string(argument), std::string(argument2), std::move(inventory)});
    }

    CoreResult<std::string> write(const char* what, std::string_view argument, std::string_view user,
                                  const SecretString& password, std::string_view existing, EntryTarget target) {
        record(what, argument, user);
        if (failing.contains(what)) return std::unexpected(CoreError::VaultWrite("test"));
        std::string reference(existing);
        if (target == EntryTarget::New || reference.empty() || !entries.contains(reference))
            reference = random_uuid_hex();
        entries[reference] = std::string(password.view());
        return reference;
    }

    std::filesystem::path watch_;
};
