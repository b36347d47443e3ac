/*
 * Tests the JSON readers and writers for relay records, SSH users and folder configs, plus fresh
 * relay ids. Each relay read takes one JSON value and a warnings list, fills missing or unusable
 * fields with defaults, and adds a warning only for a bad port. Writing a read record and reading
 * it back must give the same record and the same JSON. Users and folder configs also accept a bare
 * string in place of an object.
 */
#include "core/store/records_json.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <regex>

using json = nlohmann::ordered_json;

namespace {

// regex_match must match the whole id, so "ABC" or nine hex digits fail; generated ids are random,
// so tests can check only their shape.
bool is_relay_id(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{8}")); }

// Catches defaults that drift from what a relay without fields must read as.
TEST(RelayReader, HostOnlyObjectTakesEveryDefault) {
    std::vector<LoadWarning> warnings;
    // With only "host" set, every other field takes its default and no warning is added.
    auto c = store::read_connection(json::parse(R"({"host": "h"})"), warnings);
    ASSERT_TRUE(c);
    EXPECT_TRUE(is_relay_id(c->id));
    EXPECT_EQ(c->name, "Neues Relais");
    EXPECT_EQ(c->group, "Server");
    EXPECT_EQ(c->port, 22);
    EXPECT_EQ(c->icon, "server");
    EXPECT_FALSE(c->password);
    EXPECT_TRUE(warnings.empty());
    // A relay must be a JSON object; arrays and strings give no record, unlike users and folder
    // configs, which accept a string.
    EXPECT_FALSE(store::read_connection(json::array(), warnings));
    EXPECT_FALSE(store::read_connection(json("x"), warnings));
}

// Catches each branch of the port rule and the exact warning text.
TEST(RelayReader, PortRule) {
    // port is raw JSON text spliced into {"port": ...}; shown is the rejected value as re-dumped
    // into the warning, so "[1, 2]" appears as "[1,2]" and 1e30 as "1e+30".
    struct Case {
        const char* port;
        std::uint16_t want;
        const char* shown;  // nullptr: no warning
    };
    // Ports from 1 to 65535 are kept whether given as an integer, a whole float, or a string with
    // blanks or a leading "+". Zero, negatives, fractions, values over 65535, non-numbers and
    // empty strings all fall back to 22 with exactly one warning.
    const Case cases[] = {
        {"8022", 8022, nullptr},        {"8022.0", 8022, nullptr},  {R"("8022")", 8022, nullptr},
        {R"(" 8022 ")", 8022, nullptr}, {R"("+8022")", 8022, nullptr}, {"65535", 65535, nullptr},
        {"70000", 22, "70000"},         {R"("zwei")", 22, R"("zwei")"}, {"null", 22, "null"},
        {"0", 22, "0"},                 {"-5", 22, "-5"},           {"22.5", 22, "22.5"},
        {R"("-22")", 22, R"("-22")"},   {R"("")", 22, R"("")"},     {"true", 22, "true"},
        {R"("+")", 22, R"("+")"},       {"[1, 2]", 22, "[1,2]"},    {R"({"a": 1})", 22, R"({"a":1})"},
        {R"("99999999999999999999999")", 22, R"("99999999999999999999999")"},
        {"1e30", 22, "1e+30"},
    };
    for (const auto& c : cases) {
        std::vector<LoadWarning> warnings;
        auto relay = store::read_connection(json::parse(std::string(R"({"port": )") + c.port + "}"), warnings);
        ASSERT_TRUE(relay) << c.port;
        EXPECT_EQ(relay->port, c.want) << c.port;
        if (!c.shown) {
            EXPECT_TRUE(warnings.empty()) << c.port;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.port;
            EXPECT_EQ(load_warning_display(warnings[0]),
                      "Port von Relais „" + bidi_isolate("Neues Relais") + "“ ungültig (" + bidi_isolate(c.shown) +
                          "), verwende 22");
        }
    }
    // The warning names the relay by its own name once one is given, and the check reads the raw
    // text field instead of the display form.
    std::vector<LoadWarning> warnings;
    store::read_connection(json::parse(R"({"port": 0, "name": "web"})"), warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text,
              "Port von Relais „" + bidi_isolate("web") + "“ ungültig (" + bidi_isolate("0") + "), verwende 22");
}

// Catches texts of the wrong kind taken, or empty texts treated like missing ones.
TEST(RelayReader, FieldKindsAndEmptyTexts) {
    std::vector<LoadWarning> w;
    // A non-string id gets a fresh id and an empty group becomes "Server", but an empty name or
    // icon stays empty.
    auto numeric = store::read_connection(json::parse(R"({"id": 5, "group": "", "name": "", "icon": ""})"), w);
    ASSERT_TRUE(numeric);
    EXPECT_TRUE(is_relay_id(numeric->id));
    EXPECT_EQ(numeric->group, "Server");
    EXPECT_EQ(numeric->name, "");
    EXPECT_EQ(numeric->icon, "");
    // An empty id counts as missing, while a non-hex id such as "ABC" is kept as it stands.
    EXPECT_TRUE(is_relay_id(store::read_connection(json::parse(R"({"id": ""})"), w)->id));
    EXPECT_EQ(store::read_connection(json::parse(R"({"id": "ABC"})"), w)->id, "ABC");
    EXPECT_EQ(store::read_connection(json::parse(R"({"host": 5, "user": false})"), w)->host, "");

    // Only JSON booleans and numbers set the flag: 1 and true give true, while 0.0, null and the
    // string "true" give false.
    const std::pair<const char*, bool> flags[] = {
        {R"("true")", false}, {"1", true}, {"0.0", false}, {"true", true}, {"null", false}};
    for (const auto& [value, want] : flags) {
        auto c = store::read_connection(json::parse(std::string(R"({"open_in_external_wezterm": )") + value + "}"), w);
        EXPECT_EQ(c->open_in_external_wezterm, want) << value;
    }
}

// Catches an empty legacy password read as present, or a round trip that changes the file.
TEST(RelayReader, EmptyPasswordRoundTripsUnchanged) {
    // Empty password and password_ref fields must read as no password and be written back so the
    // object compares equal to the original.
    const json original = json::parse(R"({"id": "ab12cd34", "name": "web", "group": "A/B", "host": "h", "port": 2222,
        "user": "root", "password": "", "password_ref": "", "key_path": "/k", "open_in_external_wezterm": true,
        "icon": "db"})");
    std::vector<LoadWarning> w;
    auto c = store::read_connection(original, w);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->password);
    EXPECT_EQ(store::write_connection(*c), original);
    auto again = store::read_connection(store::write_connection(*c), w);
    EXPECT_EQ(*again, *c);

    auto with_password = store::read_connection(json::parse(R"({"password": "pw"})"), w);
    ASSERT_TRUE(with_password->password);
    EXPECT_EQ(*with_password->password, std::string_view("pw"));
}

// Catches user and folder readers that reject their short string form or misuse the key.
TEST(RecordReaders, UsersAndFolderConfigs) {
    // A bare string becomes the username with the other fields empty; a number gives no user.
    auto plain = store::read_ssh_user(json("alice"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->username, "alice");
    EXPECT_TRUE(plain->password_ref.empty());
    EXPECT_TRUE(plain->default_key_path.empty());
    EXPECT_FALSE(store::read_ssh_user(json(5)));
    auto object = store::read_ssh_user(json::parse(R"({"password": "", "default_key_path": "/k"})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->username, "");
    EXPECT_FALSE(object->password);
    EXPECT_EQ(object->default_key_path, "/k");

    // A given key overrides the object's name field; without a key, the name comes from the object
    // or from the bare string form.
    auto keyed = store::read_folder_config(json::parse(R"({"name": "Other", "user": "u"})"), "Server/Web");
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->name, "Server/Web");
    EXPECT_EQ(keyed->user, "u");
    auto unkeyed = store::read_folder_config(json::parse(R"({"name": "Other"})"), std::nullopt);
    EXPECT_EQ(unkeyed->name, "Other");
    EXPECT_EQ(store::read_folder_config(json("X"), std::nullopt)->name, "X");
    EXPECT_FALSE(store::read_folder_config(json::array(), std::nullopt));

    // The writers emit every field, including an empty password when none was read.
    EXPECT_EQ(store::write_ssh_user(*object).dump(),
              R"({"username":"","password":"","password_ref":"","default_key_path":"/k"})");
    EXPECT_EQ(store::write_folder_config(*keyed).dump(),
              R"({"name":"Server/Web","user":"u","password":"","password_ref":""})");
}

// Catches ids that are not 8 random lowercase hex digits.
TEST(RelayIds, FreshIdsAreRandomHex) {
    // With 32-bit random ids, a repeat among 200 draws has a chance of about 19900 / 2^32, roughly
    // 5 in a million, so more than 195 distinct ids is a loose bound.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_connection_id();
        EXPECT_TRUE(is_relay_id(id)) << id;
        seen.insert(id);
    }
    EXPECT_GT(seen.size(), 195u);
}

}  // namespace
