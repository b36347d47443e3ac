#include "core/store/credentials.hpp"

#include "support/store_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = PasswordSource::Kind;

std::vector<std::pair<Kind, std::string>> flatten(const std::vector<PasswordSource>& sources) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& s : sources) out.emplace_back(s.kind, std::string(s.text.view()));
    return out;
}

// Catches a blank folder user that stops the walk, a missing default, or an untrimmed result.
TEST(EffectiveUser, WalksUpThenDefault) {
    StoreFixture f;
    f.config("A/B", " \t ");
    f.config("A", " root ");
    f.store.settings.default_user = " admin ";
    EXPECT_EQ(effective_folder_user(f.store, "A/B", ""), "root");
    EXPECT_EQ(effective_folder_user(f.store, "A/B", " bob "), "bob");
    EXPECT_EQ(effective_folder_user(f.store, "AB", ""), "admin");
    f.store.folder_configs.erase("A");
    EXPECT_EQ(effective_folder_user(f.store, "A/B", "\u3000"), "admin");
    f.store.settings.default_user.clear();
    EXPECT_EQ(effective_folder_user(f.store, "A/B", ""), "");
}

// Catches sources out of order: own before folders, nearer folders first, user last, plaintext before reference.
TEST(PasswordSources, Order) {
    StoreFixture f;
    f.store.folders = {"A", "A/B", "A/B/C"};
    f.config("A/B/C", "", "ref-c");
    f.config("A/B").password = secret("plain-b");
    f.config("A", "root", "ref-a").password = secret("plain-a");
    f.store.users.push_back(SshUser{"root", secret("plain-u"), "ref-u", {}});
    auto sources = password_sources(f.store, "A/B/C", secret("plain-own"), "ref-own", "");
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::Plain, "plain-own"}, {Kind::VaultReference, "ref-own"}, {Kind::VaultReference, "ref-c"},
        {Kind::Plain, "plain-b"},   {Kind::Plain, "plain-a"},          {Kind::VaultReference, "ref-a"},
        {Kind::Plain, "plain-u"},   {Kind::VaultReference, "ref-u"},
    };
    EXPECT_EQ(flatten(sources), expected);
    // The saved user is the one of the effective name: an own user replaces root.
    sources = password_sources(f.store, "A/B/C", std::nullopt, "", "alice");
    EXPECT_EQ(sources.size(), 4u);
}

// Catches a missing own entry that ends the search instead of falling through to the folder.
TEST(ResolvePassword, OpenVaultSkipsMissingEntries) {
    StoreFixture f;
    auto& vault = f.open_vault();
    std::string folder_ref = vault.add("folder-secret");
    std::string user_ref = vault.add("user-secret");
    f.config("A", "", folder_ref);
    f.store.users.push_back(SshUser{"root", std::nullopt, user_ref, {}});
    auto c = f.relay("r1", "A", "root");
    c.password_ref = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(flatten(password_sources(f.store, c.group, c.password, c.password_ref, c.user)).size(), 3u);
    auto password = resolve_password(f.store, c.group, c.password, c.password_ref, c.user);
    ASSERT_TRUE(password && *password);
    EXPECT_EQ((*password)->view(), "folder-secret");

    vault.failing.insert("get");
    EXPECT_EQ(resolve_password(f.store, c.group, c.password, c.password_ref, c.user),
              std::unexpected(CoreError::VaultCorrupt("test")));
}

// Catches a locked vault that skips a first reference to reach a later plaintext.
TEST(ResolvePassword, LockedVaultLooksAtTheFirstSourceOnly) {
    StoreFixture f;
    f.config("A").password = secret("folder-plain");
    f.config("B", "", "ref-b");
    f.config("B/D").password = secret("plain-d");

    auto plain = resolve_password(f.store, "A", std::nullopt, "", "");
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ((*plain)->view(), "folder-plain");
    EXPECT_EQ(resolve_password(f.store, "B", std::nullopt, "", ""), std::unexpected(CoreError::VaultLocked()));
    EXPECT_EQ(resolve_password(f.store, "B", std::nullopt, "own-ref", ""), std::unexpected(CoreError::VaultLocked()));
    auto nearest = resolve_password(f.store, "B/D", std::nullopt, "", "");
    ASSERT_TRUE(nearest && *nearest);
    EXPECT_EQ((*nearest)->view(), "plain-d");
}

// Catches a relay without sources that resolves to an error or is reported as a vault reference.
TEST(ResolvePassword, NoSourceIsNoPassword) {
    StoreFixture f;
    auto& c = f.relay("r1", "Server");
    auto none = resolve_password(f.store, "Server", std::nullopt, "", "");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(connection_password_kind(f.store, c), Kind::Plain);
    f.config("Server", "", "ref");
    EXPECT_EQ(connection_password_kind(f.store, *f.find("r1")), Kind::VaultReference);
}

// Catches a key path looked up case-insensitively, or not taken from the saved user at all.
TEST(ConnectionCredentials, KeyFromTheSavedUser) {
    StoreFixture f;
    f.store.settings.utf8_support = false;
    auto& c = f.relay("r1", "A");
    c.port = 2200;
    f.config("A", "root");
    f.store.users.push_back(SshUser{"root", std::nullopt, {}, "~/.ssh/root_key"});
    auto resolved = store::connection_credentials(f.store, "r1");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->user, "root");
    EXPECT_EQ(resolved->key_path, "~/.ssh/root_key");
    EXPECT_EQ(resolved->host, "r1.example.org");
    EXPECT_EQ(resolved->port, 2200);
    EXPECT_FALSE(resolved->utf8_support);
    EXPECT_FALSE(resolved->password);

    f.store.users = {SshUser{"Root", std::nullopt, {}, "~/.ssh/other"}};
    EXPECT_EQ(store::connection_credentials(f.store, "r1")->key_path, "");
    f.store.connections[0].key_path = "/own/key";
    EXPECT_EQ(store::connection_credentials(f.store, "r1")->key_path, "/own/key");
    EXPECT_EQ(store::connection_credentials(f.store, "nope"), std::unexpected(CoreError::ConnectionNotFound("nope")));
}

// Catches a locked-vault error that is swallowed instead of stopping the session.
TEST(ConnectionCredentials, PasswordErrorEndsResolution) {
    StoreFixture f;
    f.relay("r1", "A").password_ref = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(store::connection_credentials(f.store, "r1"), std::unexpected(CoreError::VaultLocked()));
    auto& vault = f.open_vault();
    vault.entries["0123456789abcdef0123456789abcdef"] = "pw";
    auto resolved = store::connection_credentials(f.store, "r1");
    ASSERT_TRUE(resolved && resolved->password);
    EXPECT_EQ(resolved->password->view(), "pw");
}

}  // namespace
