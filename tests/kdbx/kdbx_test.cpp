// The KDBX reader and writer against itself and against hand-written
// documents: round trips, lookups, preservation of what it does not
// interpret, key handling and damaged input.

#include "kdbx/crypto.hpp"
#include "kdbx/database.hpp"
#include "kdbx/support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace kdbx;
using kdbx_test::Bytes;

namespace {

// Builds a fresh composite key from a password alone; equal passwords give keys that open the same
// files.
CompositeKey key(std::string_view password) { return CompositeKey::from_password(password); }

// Offset just past the end-of-header field of a KDBX 4 file.
std::size_t header_length(const Bytes& file) {
    // Walks the outer header fields from offset 12, past the two 4-byte signatures and the 4-byte
    // version. Each field is a 1-byte id and a 4-byte size copied as stored, followed by size
    // bytes, so a field with size 16 moves pos on by 21. The walk stops after the field with id 0;
    // file.at throws std::out_of_range if the header runs past the end.
    std::size_t pos = 12;
    while (true) {
        std::uint8_t id = file.at(pos);
        std::uint32_t size = 0;
        std::memcpy(&size, &file.at(pos + 1), 4);
        pos += 5 + size;
        if (id == 0) return pos;
    }
}

// Makes a changed header pass its checksum again, so that the change itself
// is what the reader judges.
void fix_header_sha(Bytes& file) {
    // The header's SHA-256 sits in the 32 bytes right after the end field, where header_length
    // points; hashing bytes [0, h) and writing the digest there makes an edited header pass that
    // check, while the header MAC after it is left as it was.
    std::size_t h = header_length(file);
    auto digest = kdbx::crypto::sha256({std::span<const std::uint8_t>(file.data(), h)});
    std::copy(digest.bytes.begin(), digest.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(h));
}

// Password is always stored protected and Title plain; the returned handle lets the caller add
// further fields.
Entry add_entry(Group group, std::string_view title, std::string_view password) {
    Entry e = group.add_entry();
    e.set_field("Title", title);
    e.set_field("Password", password, Protection::Protected);
    return e;
}

// Returns the first entry, in db.entries() order, whose Title equals title; an entry without a
// Title yields an empty optional, which never compares equal.
std::optional<Entry> by_title(Database& db, std::string_view title) {
    for (Entry e : db.entries())
        if (e.field("Title") == title) return e;
    return std::nullopt;
}

// Dereferences the parse result directly, so callers pass only 32-digit hex literals that parse.
Uuid uuid_from(std::string_view hex) { return *Uuid::from_hex(hex); }

// A document with the things the library must skip or keep: history, a
// recycle bin with a nested group, an attachment reference, custom data and
// elements no KeePass version knows.
const Uuid root_id = uuid_from("00000000000000000000000000000001");
const Uuid bin_id = uuid_from("00000000000000000000000000000002");
const Uuid binned_group_id = uuid_from("00000000000000000000000000000003");
const Uuid travena_id = uuid_from("00000000000000000000000000000004");
const Uuid entry_a = uuid_from("0000000000000000000000000000000a");
const Uuid entry_b = uuid_from("0000000000000000000000000000000b");
const Uuid entry_c = uuid_from("0000000000000000000000000000000c");
const Uuid entry_d = uuid_from("0000000000000000000000000000000d");
// history_only appears only as an entry inside entry_a's History, so no lookup may find it.
const Uuid history_only = uuid_from("000000000000000000000000000000ee");

// t is one Times block reused for entry_a, its first history copy and entry_d. The recycle bin
// group (bin_id, named in Meta) holds entry_b and a nested group with entry_c; the other subgroup,
// travena_id, holds entry_d with an empty protected Password, whitespace-only Notes and escaped
// markup in Mixed. FutureMeta and FutureThing are elements the library has to keep without reading
// them.
std::string rich_document() {
    const std::string t = "<Times><CreationTime>AAAAAAAAAAA=</CreationTime><LastModificationTime>AAAAAAAAAAA=</"
                          "LastModificationTime><LastAccessTime>AAAAAAAAAAA=</LastAccessTime></Times>";
    return R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)"
           "<KeePassFile><Meta><Generator>Hand</Generator><RecycleBinEnabled>True</RecycleBinEnabled>"
           "<RecycleBinUUID>" + bin_id.base64() + "</RecycleBinUUID>"
           "<CustomData><Item><Key>plugin</Key><Value>state</Value></Item></CustomData>"
           "<FutureMeta level=\"9\">kept</FutureMeta></Meta>"
           "<Root><Group><UUID>" + root_id.base64() + "</UUID><Name>Root</Name>"
           "<Entry><UUID>" + entry_a.base64() + "</UUID><Tags>t1;t2</Tags>" + t +
           "<String><Key>Title</Key><Value>live</Value></String>"
           "<String><Key>Password</Key><Value Protected=\"True\">new-secret</Value></String>"
           "<Binary><Key>f.txt</Key><Value Ref=\"0\"/></Binary>"
           "<AutoType><Enabled>True</Enabled></AutoType>"
           "<History><Entry><UUID>" + entry_a.base64() + "</UUID>" + t +
           "<String><Key>Title</Key><Value>old</Value></String>"
           "<String><Key>Password</Key><Value Protected=\"True\">old-secret</Value></String></Entry>"
           "<Entry><UUID>" + history_only.base64() + "</UUID>"
           "<String><Key>Title</Key><Value>only in history</Value></String></Entry></History></Entry>"
           "<Group><UUID>" + bin_id.base64() + "</UUID><Name>Recycle Bin</Name>"
           "<Entry><UUID>" + entry_b.base64() + "</UUID>"
           "<String><Key>Notes</Key><Value>travena_id=r1</Value></String>"
           "<String><Key>Password</Key><Value Protected=\"True\">binned</Value></String></Entry>"
           "<Group><UUID>" + binned_group_id.base64() + "</UUID><Name>Travena</Name>"
           "<Entry><UUID>" + entry_c.base64() + "</UUID></Entry></Group></Group>"
           "<Group><UUID>" + travena_id.base64() + "</UUID><Name>Travena</Name>"
           "<Entry><UUID>" + entry_d.base64() + "</UUID>" + t +
           "<String><Key>Password</Key><Value Protected=\"True\"></Value></String>"
           "<String><Key>Notes</Key><Value>  </Value></String>"
           "<String><Key>Mixed</Key><Value>a &lt;b&gt; &amp; \"c\"</Value></String></Entry>"
           "<FutureThing attr=\"1\"><Nested>y</Nested></FutureThing></Group></Group>"
           "<DeletedObjects><DeletedObject><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID>"
           "<DeletionTime>AAAAAAAAAAA=</DeletionTime></DeletedObject></DeletedObjects></Root></KeePassFile>";
}

// One attachment for the Ref="0" reference, with flags 1; the zero byte in its data checks that
// binaries are not cut short at a NUL.
kdbx_test::CraftOptions rich_options() {
    kdbx_test::CraftOptions o;
    o.binaries.push_back({1, kdbx::crypto::SecureBytes{'h', 'i', 0, 1}});
    return o;
}

// Turns a failed open into std::runtime_error carrying the library's message, which gtest reports
// as a failed test; the default "pw" is the password the crafted files in these tests are opened
// with.
Database open_ok(const Bytes& file, std::string_view password = "pw") {
    auto db = Database::open(file, key(password));
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
}

}  // namespace

// Catches reversed nibbles, wrong padding and references that accept junk.
TEST(Uuid, TextForms) {
    // Hex is read byte by byte in order, so "00" lands in bytes[0] and "ff" in bytes[15]; the
    // base64 form of the 16 bytes ends in "==" padding.
    const Uuid id = uuid_from("00112233445566778899aabbccddeeff");
    EXPECT_EQ(id.bytes[0], 0x00);
    EXPECT_EQ(id.bytes[1], 0x11);
    EXPECT_EQ(id.bytes[15], 0xff);
    EXPECT_EQ(id.hex(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(id.base64(), "ABEiM0RVZneImaq7zN3u/w==");
    EXPECT_EQ(Uuid::from_base64(id.base64()), id);
    // The dashed 8-4-4-4-12 form with upper-case digits parses to the same id.
    EXPECT_EQ(Uuid::from_hex("00112233-4455-6677-8899-AABBCCDDEEFF"), id);
    struct Case {
        const char* text;
        bool ok;
    };
    // Rejected: 31 digits, 33 digits, a non-hex g, a dash out of place and the empty string; 32
    // zeros is a valid id.
    for (Case c : {Case{"00112233445566778899aabbccddeef", false}, Case{"00112233445566778899aabbccddeeffa", false},
                   Case{"0011223344556677889gaabbccddeeff", false}, Case{"001122334-455-6677-8899-aabbccddeeff", false},
                   Case{"", false}, Case{"00000000000000000000000000000000", true}}) {
        EXPECT_EQ(Uuid::from_hex(c.text).has_value(), c.ok) << c.text;
    }
    // 20 base64 characters hold only 15 bytes; 22 without their "==" padding would hold 16 but are
    // still refused.
    EXPECT_FALSE(Uuid::from_base64("ABEiM0RVZneImaq7zN3u").has_value());
    EXPECT_FALSE(Uuid::from_base64("ABEiM0RVZneImaq7zN3u/w").has_value());
    // A default Uuid is nil; two random ids differing is the smallest check that random draws
    // fresh bytes.
    EXPECT_TRUE(Uuid{}.is_nil());
    EXPECT_NE(Uuid::random(), Uuid::random());
}

// name becomes the test name suffix through the lambda at the end of INSTANTIATE_TEST_SUITE_P.
struct RoundTripCase {
    const char* name;
    Settings settings;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Catches a cipher, compression or key derivation whose writer and reader
// disagree, and values that change on the way (escaping, Unicode, empty and
// whitespace-only values, protection flags, group order).
TEST_P(RoundTrip, WhatIsWrittenReadsBack) {
    // Builds a small tree, writes it under "master", checks the header alone through inspect, then
    // opens the file and compares every value.
    const Settings settings = GetParam().settings;
    Database db = Database::create(settings, "Root");
    Group travena = db.root().add_group("Travena");
    Group connections = travena.add_group("Connections");
    travena.add_group("Folders");
    travena.add_group("Users");
    // The password mixes a two-byte UTF-8 letter, XML markup characters and both quote kinds, all
    // of which the writer must escape and the reader undo.
    Entry e = add_entry(connections, "Relais: web (r1)", "p\xC3\xA4ss <&> \"'");
    e.set_field("UserName", "alice");
    e.set_field("Notes", "travena_id=r1\nline 2");
    e.set_field("travena_id", "r1");
    e.set_field("Spaces", "   ");
    e.set_field("Empty", "");
    e.set_field("Unicode", "Grüße ✓ 🗝");
    add_entry(connections, "Second", "");
    const Uuid id = e.uuid();

    auto file = db.serialize(key("master"));
    ASSERT_TRUE(file) << file.error().message;
    // inspect reads the outer header without a key, so version and settings are checked before any
    // decryption.
    auto info = inspect(*file);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->version, (Version{4, 1}));
    EXPECT_EQ(info->settings, settings);

    Database back = open_ok(*file, "master");
    EXPECT_EQ(back.settings(), settings);
    std::vector<std::string> names;
    for (Group g : back.groups()) names.emplace_back(g.name());
    // groups() lists groups depth first: Root, then its one subgroup, then that subgroup's three
    // children in the order add_group created them.
    EXPECT_EQ(names, (std::vector<std::string>{"Root", "Travena", "Connections", "Folders", "Users"}));
    auto found = back.find_entry(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->group().name(), "Connections");
    EXPECT_EQ(found->field("Password"), "p\xC3\xA4ss <&> \"'");
    EXPECT_TRUE(found->is_protected("Password"));
    EXPECT_FALSE(found->is_protected("UserName"));
    EXPECT_EQ(found->field("UserName"), "alice");
    EXPECT_EQ(found->field("Notes"), "travena_id=r1\nline 2");
    EXPECT_EQ(found->field("travena_id"), "r1");
    EXPECT_EQ(found->field("Spaces"), "   ");
    EXPECT_EQ(found->field("Empty"), "");
    EXPECT_EQ(found->field("Unicode"), "Grüße ✓ 🗝");
    EXPECT_EQ(found->field("Missing"), std::nullopt);
    // field_keys keeps insertion order: Title and Password come from add_entry, the rest from the
    // set_field calls above.
    EXPECT_EQ(found->field_keys(),
              (std::vector<std::string>{"Title", "Password", "UserName", "Notes", "travena_id", "Spaces", "Empty", "Unicode"}));
    auto second = by_title(back, "Second");
    ASSERT_TRUE(second);
    // An empty protected Password must stay both empty and protected.
    EXPECT_EQ(second->field("Password"), "");
    EXPECT_TRUE(second->is_protected("Password"));
}

// The four cases cover both ciphers, both compression modes and all three key derivation kinds;
// the last one also writes Argon2 version 0x10 with parallelism 1.
INSTANTIATE_TEST_SUITE_P(
    Settings, RoundTrip,
    testing::Values(
        RoundTripCase{"AesGzipArgon2d", kdbx_test::small_settings(Cipher::Aes256, Compression::GZip, KdfKind::Argon2d)},
        RoundTripCase{"ChaChaPlainArgon2id",
                      kdbx_test::small_settings(Cipher::ChaCha20, Compression::None, KdfKind::Argon2id)},
        RoundTripCase{"AesPlainAesKdf", kdbx_test::small_settings(Cipher::Aes256, Compression::None, KdfKind::AesKdf)},
        RoundTripCase{"ChaChaGzipArgon2dV10",
                      [] {
                          auto s = kdbx_test::small_settings(Cipher::ChaCha20, Compression::GZip, KdfKind::Argon2d);
                          s.kdf.version = 0x10;
                          s.kdf.parallelism = 1;
                          return s;
                      }()}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Catches a save that re-derives the key with a new salt (cost of a full key
// derivation per save) or reuses the master seed, IV or an old key after a
// password change.
TEST(Keys, SaveKeepsSaltUntilTheKeyChanges) {
    // Two saves under an equal key must share the KDF salt, so the derived key is reused, yet each
    // save draws a new master seed and IV.
    Database db = Database::create(kdbx_test::small_settings(), "Root");
    add_entry(db.root(), "e", "secret");
    auto first = db.serialize(key("one"));
    auto second = db.serialize(key("one"));
    ASSERT_TRUE(first && second);
    auto i1 = *inspect(*first);
    auto i2 = *inspect(*second);
    EXPECT_EQ(i1.kdf_salt, i2.kdf_salt);
    EXPECT_NE(i1.master_seed, i2.master_seed);
    EXPECT_NE(i1.encryption_iv, i2.encryption_iv);

    // An opened database keeps the salt of its file as well.
    Database opened = open_ok(*second, "one");
    // After open, the salt read from the file is kept for the next save under the same password.
    auto third = opened.serialize(key("one"));
    ASSERT_TRUE(third);
    EXPECT_EQ(inspect(*third)->kdf_salt, i1.kdf_salt);

    // Another key passed to serialize draws a new salt; the old key no longer opens.
    auto other = opened.serialize(key("two"));
    ASSERT_TRUE(other);
    EXPECT_NE(inspect(*other)->kdf_salt, i1.kdf_salt);
    EXPECT_EQ(Database::open(*other, key("one")).error().kind, ErrorKind::WrongKey);
    EXPECT_EQ(open_ok(*other, "two").entries().size(), 1u);

    // change_key draws a new salt too, also for the same password.
    auto before = inspect(*opened.serialize(key("two")))->kdf_salt;
    ASSERT_TRUE(opened.change_key(key("two")));
    auto after = opened.serialize(key("two"));
    ASSERT_TRUE(after);
    EXPECT_NE(inspect(*after)->kdf_salt, before);
    EXPECT_EQ(open_ok(*after, "two").entries().size(), 1u);
}

// Catches settings changes that keep the old derived key (file unreadable).
TEST(Keys, NewSettingsDeriveAgain) {
    // The crafted file is opened, then switched to ChaCha20 with Argon2id; saving must derive
    // under the new parameters, shown by inspect reporting them and by the file opening again with
    // the same password.
    Database db = open_ok(kdbx_test::craft(rich_document()));
    Settings s = kdbx_test::small_settings(Cipher::ChaCha20, Compression::None, KdfKind::Argon2id);
    db.set_settings(s);
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);
    EXPECT_EQ(inspect(*out)->settings, s);
    EXPECT_EQ(open_ok(*out).find_entry(entry_a)->field("Password"), "new-secret");
}

// Catches lookups that find entries in history or in the recycle bin, and
// protected values decrypted out of document order (every later value would
// be garbage).
TEST(Lookup, SkipsHistoryAndRecycleBin) {
    // entries() and groups() must leave out the recycle bin, everything below it and history
    // entries; entry_a's history copy shares its UUID, so find_entry must return the live one with
    // Title "live".
    Database db = open_ok(kdbx_test::craft(rich_document(), rich_options()));
    auto a = db.find_entry(entry_a);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->field("Title"), "live");
    EXPECT_EQ(a->field("Password"), "new-secret");
    EXPECT_EQ(a->group(), db.root());
    EXPECT_FALSE(db.find_entry(history_only));
    EXPECT_FALSE(db.find_entry(entry_b));
    EXPECT_FALSE(db.find_entry(entry_c));
    EXPECT_FALSE(db.find_group(bin_id));
    EXPECT_FALSE(db.find_group(binned_group_id));
    // entry_d's empty protected Password, whitespace-only Notes and unescaped Mixed must come back
    // exactly as the document gives them.
    auto d = db.find_entry(entry_d);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->field("Password"), "");
    EXPECT_EQ(d->field("Notes"), "  ");
    EXPECT_EQ(d->field("Mixed"), "a <b> & \"c\"");
    EXPECT_EQ(d->group().uuid(), travena_id);

    std::vector<Uuid> entries;
    for (Entry e : db.entries()) entries.push_back(e.uuid());
    // Only entry_a and entry_d are live: entry_b and entry_c sit under the recycle bin and
    // history_only inside History.
    EXPECT_EQ(entries, (std::vector<Uuid>{entry_a, entry_d}));
    std::vector<Uuid> groups;
    for (Group g : db.groups()) groups.push_back(g.uuid());
    EXPECT_EQ(groups, (std::vector<Uuid>{root_id, travena_id}));
    // The root counts one subgroup, travena_id, because the recycle bin is left out; the root
    // itself has no parent.
    EXPECT_EQ(db.root().groups().size(), 1u);
    EXPECT_FALSE(db.root().parent());
    EXPECT_EQ(db.find_group(travena_id)->parent(), db.root());
}

// Catches a rewrite that drops or alters what the library does not
// interpret: Meta, custom data, unknown elements, tags, history with its
// protected values, the recycle bin, deleted objects and attachments.
TEST(Rewrite, KeepsEverythingItDoesNotChange) {
    // Changes one title, saves, and compares the whole written XML with the input after that
    // change, so anything else lost or rewritten shows up as a difference.
    const std::string original = rich_document();
    Database db = open_ok(kdbx_test::craft(original, rich_options()));
    db.find_entry(entry_a)->set_field("Title", "changed");
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);

    // The only differences allowed: the new title and the modification and
    // access times of that entry.
    std::string expected = original;
    // Replaces the first occurrence of from; if it is missing, the ASSERT fails the test and
    // returns from the lambda only.
    auto replace = [](std::string& s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    };
    replace(expected, "<Value>live</Value>", "<Value>changed</Value>");
    std::string written = kdbx_test::plain_xml(*out, "pw");
    // The first <Times> in either text is entry_a's own block, since the input's Meta holds none
    // and entry_a precedes its History; the span stops just before </Times>.
    std::string live_times = written.substr(written.find("<Times>"), written.find("</Times>") - written.find("<Times>"));
    std::string old_times = expected.substr(expected.find("<Times>"), expected.find("</Times>") - expected.find("<Times>"));
    // The save must have changed those times, otherwise the replacement below would hide a missing
    // update.
    EXPECT_NE(live_times, old_times);
    replace(expected, old_times, live_times);
    EXPECT_EQ(written, kdbx_test::normal_xml(expected));

    // container::read exposes the inner header's binaries directly, showing the attachment kept
    // its flags and its bytes, the zero included.
    auto opened = kdbx::container::read(*out, key("pw"), Limits{});
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->binaries.size(), 1u);
    EXPECT_EQ(opened->binaries[0].flags, 1);
    EXPECT_EQ(opened->binaries[0].data, (kdbx::crypto::SecureBytes{'h', 'i', 0, 1}));
}

// Catches new fields or entries placed after History or subgroups (KeePass
// order), and protection flags that linger after a value turns plain.
TEST(Rewrite, PlacesNewFieldsAndEntriesInKeePassOrder) {
    // Checks where elements land in the written XML by comparing the offsets of marker strings.
    Database db = open_ok(kdbx_test::craft(rich_document()));
    Entry a = *db.find_entry(entry_a);
    a.set_field("travena_id", "r9");
    // set_field without a protection argument writes a plain value and clears the earlier
    // Protected flag; Title can likewise gain one.
    a.set_field("Password", "now plain");
    EXPECT_FALSE(a.is_protected("Password"));
    a.set_field("Title", "hidden", Protection::Protected);
    Entry added = db.root().add_entry();
    added.set_field("Title", "added");
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);
    std::string xml = kdbx_test::plain_xml(*out, "pw");
    auto pos = [&xml](const std::string& s) { return xml.find(s); };
    // The new field must come after the existing Strings but before Binary, and the now plain
    // Password before History.
    EXPECT_LT(pos("<Key>travena_id</Key>"), pos("<Binary><Key>f.txt"));
    EXPECT_LT(pos("<Key>Password</Key><Value>now plain</Value>"), pos("<History>"));
    EXPECT_NE(pos("<Key>Title</Key><Value Protected=\"True\">hidden</Value>"), std::string::npos);
    // The added root entry must follow entry_a, its History included, and come before the Recycle
    // Bin subgroup.
    EXPECT_LT(pos("<Value>added</Value>"), pos("<Name>Recycle Bin</Name>"));
    EXPECT_GT(pos("<Value>added</Value>"), pos("<Value>only in history</Value>"));
    Database back = open_ok(*out);
    EXPECT_EQ(back.find_entry(entry_a)->field("Title"), "hidden");
    EXPECT_EQ(back.find_entry(entry_a)->field("Password"), "now plain");
    // The root now holds two entries: entry_a and the added one.
    EXPECT_EQ(back.root().entries().size(), 2u);
}

// Catches a removal that leaves the entry, loses other entries' protected
// values, or forgets the deletion record that keeps merges from reviving it.
TEST(Rewrite, RemoveEntry) {
    // Removes one of two entries before saving, then checks three things: the entry is gone, the
    // remaining protected value decrypts, and a DeletedObject record with its UUID was written.
    Database db = Database::create(kdbx_test::small_settings(), "Root");
    Entry gone = add_entry(db.root(), "gone", "s1");
    add_entry(db.root(), "kept", "s2");
    const Uuid id = gone.uuid();
    db.remove_entry(gone);
    EXPECT_FALSE(db.find_entry(id));
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);
    Database back = open_ok(*out);
    EXPECT_FALSE(back.find_entry(id));
    ASSERT_EQ(back.entries().size(), 1u);
    // s2 must decode intact now that s1 is no longer written before it.
    EXPECT_EQ(back.entries()[0].field("Password"), "s2");
    EXPECT_NE(kdbx_test::plain_xml(*out, "pw").find("<DeletedObject><UUID>" + id.base64() + "</UUID>"),
              std::string::npos);
}

// Catches a shallow copy: snapshots that share nodes or protected values with
// the original, or that point into the original's buffers after it is gone.
TEST(Copy, IsDeepAndIndependent) {
    // Held by unique_ptr so the original can be destroyed while the snapshot is still in use.
    auto original = std::make_unique<Database>(open_ok(kdbx_test::craft(rich_document(), rich_options())));
    Database snapshot = *original;
    original->find_entry(entry_a)->set_field("Password", "changed", Protection::Protected);
    // Changes made to the original after the copy must not reach snapshot.
    original->remove_entry(*original->find_entry(entry_d));
    EXPECT_EQ(snapshot.find_entry(entry_a)->field("Password"), "new-secret");
    EXPECT_TRUE(snapshot.find_entry(entry_d));
    // After reset, the snapshot must still serialize from its own buffers, including the history
    // password old-secret.
    original.reset();
    auto out = snapshot.serialize(key("pw"));
    ASSERT_TRUE(out);
    Database back = open_ok(*out);
    EXPECT_EQ(back.find_entry(entry_a)->field("Password"), "new-secret");
    EXPECT_NE(kdbx_test::plain_xml(*out, "pw").find("old-secret"), std::string::npos);

    Database assigned = Database::create(kdbx_test::small_settings(), "Other");
    // Copy assignment over an existing database must be as deep as copy construction: a later
    // change to snapshot leaves assigned as it was.
    assigned = snapshot;
    snapshot.find_entry(entry_a)->set_field("Password", "again", Protection::Protected);
    EXPECT_EQ(assigned.find_entry(entry_a)->field("Password"), "new-secret");
}

// Catches text that other readers refuse: invalid UTF-8 and control
// characters in plain values.
TEST(Rewrite, PlainValuesStayValidXml) {
    // Invalid UTF-8 in a plain value is replaced with U+FFFD (bytes EF BF BD) when set, but the
    // control byte 0x01 stays in memory and is dropped only on write. The protected value keeps
    // both raw bytes, since it is written as base64 of its encrypted bytes rather than as text.
    Database db = Database::create(kdbx_test::small_settings(), "Root");
    Entry e = db.root().add_entry();
    e.set_field("Title", "a\xFF" "b\x01" "c");
    e.set_field("Password", "\x01\xFF", Protection::Protected);
    EXPECT_EQ(e.field("Title"), "a\xEF\xBF\xBD" "b\x01" "c");
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);
    Database back = open_ok(*out);
    EXPECT_EQ(back.entries()[0].field("Title"), "a\xEF\xBF\xBD" "bc");
    EXPECT_EQ(back.entries()[0].field("Password"), "\x01\xFF");
}

// damage edits a copy of a good file; message_part must appear somewhere in the error message.
struct BadFileCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    ErrorKind kind;
    const char* message_part;
};

class BadFile : public testing::TestWithParam<BadFileCase> {};

// Catches damage that is misreported (a corrupt file as a wrong password or
// the reverse), unsupported formats without a clear reason, and reads past
// the end of the input.
TEST_P(BadFile, GivesTheRightError) {
    // Built once per process and copied for every case, so each damage starts from the same
    // unmodified file.
    static const Bytes good = [] {
        Database db = Database::create(kdbx_test::small_settings(), "Root");
        add_entry(db.root(), "e", "secret");
        return *db.serialize(key("pw"));
    }();
    Bytes file = good;
    GetParam().damage(file);
    auto db = Database::open(file, key("pw"));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, GetParam().kind) << db.error().message;
    EXPECT_NE(db.error().message.find(GetParam().message_part), std::string::npos) << db.error().message;
}

// Offsets follow the KDBX 4 layout that header_length walks: signatures at 0 and 4, version at 8
// to 11 (minor then major, so 1,0,3,0 is 3.1), header fields from 12. After the header come its
// 32-byte SHA-256 and 32-byte HMAC, then block 0 with a 32-byte HMAC at +64, a 4-byte size at +96
// and data from +100. So +3 hits the hash, +40 the header MAC, +70 the block MAC, +99 the top size
// byte.
INSTANTIATE_TEST_SUITE_P(
    Damage, BadFile,
    testing::Values(
        BadFileCase{"Empty", [](Bytes& f) { f.clear(); }, ErrorKind::Corrupt, "leer"},
        BadFileCase{"ThreeBytes", [](Bytes& f) { f.resize(3); }, ErrorKind::Corrupt, "keine KeePass-Datei"},
        BadFileCase{"NotKeePass", [](Bytes& f) { f[0] = 'P'; f[1] = 'K'; }, ErrorKind::Corrupt, "keine KeePass-Datei"},
        BadFileCase{"KeePass1", [](Bytes& f) { f[4] = 0x65; }, ErrorKind::Unsupported, "KDB"},
        BadFileCase{"Kdbx31", [](Bytes& f) { f[8] = 1; f[9] = 0; f[10] = 3; f[11] = 0; }, ErrorKind::Unsupported,
                    "KDBX 3.1 wird nicht unterstützt"},
        BadFileCase{"Kdbx5", [](Bytes& f) { f[10] = 5; }, ErrorKind::Unsupported, "KDBX 5.1"},
        BadFileCase{"Twofish",
                    [](Bytes& f) {
                        // Overwrites the 16-byte value of the header field that starts at offset
                        // 12 (12 plus its 5-byte id and size); fix_header_sha keeps the checksum
                        // passing so the changed value itself is what gets refused.
                        const std::uint8_t twofish[] = {0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
                                                        0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
                        std::copy(std::begin(twofish), std::end(twofish), f.begin() + 17);
                        fix_header_sha(f);
                    },
                    ErrorKind::Unsupported, "Twofish"},
        BadFileCase{"FlippedMasterSeed", [](Bytes& f) { f[50] ^= 1; }, ErrorKind::Corrupt,
                    "Prüfsumme des Dateikopfs"},
        BadFileCase{"FlippedHeaderSha256", [](Bytes& f) { f[header_length(f) + 3] ^= 1; }, ErrorKind::Corrupt,
                    "Prüfsumme des Dateikopfs"},
        // The header MAC is what a wrong key fails first; damage to it cannot
        // be told apart from a wrong key.
        BadFileCase{"FlippedHeaderHmac", [](Bytes& f) { f[header_length(f) + 40] ^= 1; }, ErrorKind::WrongKey,
                    "Schlüssel ist falsch"},
        BadFileCase{"FlippedBlockHmac", [](Bytes& f) { f[header_length(f) + 70] ^= 1; }, ErrorKind::Corrupt,
                    "Datenblock 0"},
        BadFileCase{"HugeBlockSize", [](Bytes& f) { f[header_length(f) + 96 + 3] = 0x7f; }, ErrorKind::Corrupt,
                    "abgeschnitten"},
        BadFileCase{"FlippedPayload", [](Bytes& f) { f[header_length(f) + 110] ^= 0x80; }, ErrorKind::Corrupt,
                    "Datenblock 0"},
        BadFileCase{"CutInHeader", [](Bytes& f) { f.resize(40); }, ErrorKind::Corrupt, "abgeschnitten"},
        BadFileCase{"CutInBlocks", [](Bytes& f) { f.resize(header_length(f) + 120); }, ErrorKind::Corrupt,
                    "abgeschnitten"},
        BadFileCase{"NoEndBlock", [](Bytes& f) { f.resize(f.size() - 36); }, ErrorKind::Corrupt, "abgeschnitten"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Catches a wrong password reported as damage (the vault would call the file
// corrupt instead of asking again).
TEST(BadFile, WrongPasswordIsWrongKey) {
    // A wrong password on an intact file must be WrongKey, not Corrupt.
    Database db = Database::create(kdbx_test::small_settings(), "Root");
    auto file = db.serialize(key("right"));
    ASSERT_TRUE(file);
    auto opened = Database::open(*file, key("wrong"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::WrongKey);
}

// Catches any length or offset taken from the file without a check: every
// prefix and every single-bit change of a file must give an error, never a
// crash (ASan) or a success.
TEST(BadFile, EveryPrefixAndEveryFlippedBitFails) {
    // AES-KDF with the small settings keeps the 2 * file.size() opens below cheap.
    Database db = Database::create(kdbx_test::small_settings(Cipher::Aes256, Compression::GZip, KdfKind::AesKdf),
                                   "Root");
    add_entry(db.root(), "e", "secret");
    Bytes file = *db.serialize(key("pw"));
    const CompositeKey k = key("pw");
    // n runs from 0, so the empty file is included, up to one byte short of the whole file; every
    // such prefix must be Corrupt, never WrongKey.
    for (std::size_t n = 0; n < file.size(); ++n) {
        Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = Database::open(prefix, k);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().kind, ErrorKind::Corrupt) << n << ": " << r.error().message;
    }
    // Byte i gets bit i % 8 flipped, so all eight bit positions occur; any error kind is accepted
    // here, since a flipped header MAC reads as WrongKey.
    for (std::size_t i = 0; i < file.size(); ++i) {
        Bytes flipped = file;
        flipped[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_FALSE(Database::open(flipped, k)) << i;
    }
}

// Unlike BadFileCase, each case builds its own file and supplies the limits to open it with.
struct BadPayloadCase {
    const char* name;
    std::function<Bytes()> make;
    Limits limits;
    ErrorKind kind;
    const char* message_part;
};

class BadPayload : public testing::TestWithParam<BadPayloadCase> {};

// The smallest document these cases build on: one root group with a UUID and a name.
const char* const minimal_xml =
    "<KeePassFile><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>R</Name></Group></Root></KeePassFile>";

// Lays out an inner header by hand: each field is an id byte, a 4-byte little-endian size and its
// value. Field 1 holds the 4-byte value 3, field 2 a 64-byte value of 7s unless with_key is false,
// and field 0 with size 0 ends the header; the XML follows directly.
Bytes inner_header_then(std::string_view xml, bool with_key = true) {
    Bytes p = {1, 4, 0, 0, 0, 3, 0, 0, 0};
    if (with_key) {
        p.insert(p.end(), {2, 64, 0, 0, 0});
        p.insert(p.end(), 64, 7);
    }
    p.insert(p.end(), {0, 0, 0, 0, 0});
    p.insert(p.end(), xml.begin(), xml.end());
    return p;
}

// 64 KiB, far below the 1 MiB of Notes that the two size cases insert.
Limits small_payload_limit() {
    Limits l;
    l.max_payload = 64 * 1024;
    return l;
}

// Argon2MemoryAboveLimit relies on craft's default settings asking for more Argon2 memory than 512
// * 1024.
Limits small_memory_limit() {
    Limits l;
    l.max_argon2_memory = 512 * 1024;
    return l;
}

// Catches payload problems that crash, pass silently or allocate without
// bound: unsupported inner streams, damaged inner headers and documents,
// decompression bombs and key derivations above the limits.
TEST_P(BadPayload, GivesTheRightError) {
    Bytes file = GetParam().make();
    auto db = Database::open(file, key("pw"), GetParam().limits);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, GetParam().kind) << db.error().message;
    EXPECT_NE(db.error().message.find(GetParam().message_part), std::string::npos) << db.error().message;
}

// InnerHeaderCut stops two bytes into field 1's 4-byte value; UnclosedXml and NoRootGroup get past
// the inner header and fail in the document.
INSTANTIATE_TEST_SUITE_P(
    Payload, BadPayload,
    testing::Values(
        BadPayloadCase{"Salsa20Stream",
                       [] {
                           // stream_id 2 and 9 are written as the inner stream id; neither is
                           // accepted, and 9 is named by number in the message.
                           kdbx_test::CraftOptions o;
                           o.stream_id = 2;
                           return kdbx_test::craft(minimal_xml, o);
                       },
                       Limits{}, ErrorKind::Unsupported, "Salsa20"},
        BadPayloadCase{"UnknownStream",
                       [] {
                           kdbx_test::CraftOptions o;
                           o.stream_id = 9;
                           return kdbx_test::craft(minimal_xml, o);
                       },
                       Limits{}, ErrorKind::Unsupported, "Datenstrom 9"},
        BadPayloadCase{"NoStreamKey",
                       [] {
                           // Leaving out the stream key makes the file corrupt rather than
                           // unsupported.
                           kdbx_test::CraftOptions o;
                           o.stream_key = false;
                           return kdbx_test::craft(minimal_xml, o);
                       },
                       Limits{}, ErrorKind::Corrupt, "Datenstrom"},
        BadPayloadCase{"InnerHeaderCut", [] { return kdbx_test::craft_payload(Bytes{1, 4, 0, 0, 0, 3, 0}); },
                       Limits{}, ErrorKind::Corrupt, "innere Dateikopf"},
        BadPayloadCase{"UnclosedXml",
                       [] { return kdbx_test::craft_payload(inner_header_then("<KeePassFile><Root>")); }, Limits{},
                       ErrorKind::Corrupt, "XML"},
        BadPayloadCase{"NoRootGroup",
                       [] { return kdbx_test::craft_payload(inner_header_then("<KeePassFile><Root/></KeePassFile>")); },
                       Limits{}, ErrorKind::Corrupt, "Wurzelgruppe"},
        BadPayloadCase{"ProtectedValueNotBase64",
                       [] {
                           // "@@@@" is not base64, so the protected value cannot be decoded.
                           return kdbx_test::craft_payload(inner_header_then(
                               "<KeePassFile><Root><Group><Entry><String><Key>Password</Key>"
                               "<Value Protected=\"True\">@@@@</Value></String></Entry></Group></Root></KeePassFile>"));
                       },
                       Limits{}, ErrorKind::Corrupt, "geschützter Wert"},
        BadPayloadCase{"GzipBomb",
                       [] {
                           // A 1 MiB run of one letter compresses to a small file, so only the
                           // decompressed size can exceed the 64 KiB limit.
                           std::string xml = minimal_xml;
                           xml.insert(xml.find("</Group>"), "<Notes>" + std::string(1 << 20, 'a') + "</Notes>");
                           return kdbx_test::craft(xml);
                       },
                       small_payload_limit(), ErrorKind::Corrupt, "entpacken"},
        BadPayloadCase{"PlainTooBig",
                       [] {
                           // The same document written uncompressed must fail on its plain size,
                           // with a different message than the decompression case.
                           std::string xml = minimal_xml;
                           xml.insert(xml.find("</Group>"), "<Notes>" + std::string(1 << 20, 'a') + "</Notes>");
                           kdbx_test::CraftOptions o;
                           o.settings.compression = Compression::None;
                           return kdbx_test::craft(xml, o);
                       },
                       small_payload_limit(), ErrorKind::Corrupt, "zu groß"},
        BadPayloadCase{"Argon2MemoryAboveLimit", [] { return kdbx_test::craft(minimal_xml); }, small_memory_limit(),
                       ErrorKind::Unsupported, "Speicher"}),
    [](const testing::TestParamInfo<BadPayloadCase>& info) { return std::string(info.param.name); });

// Catches a missing or unreadable file reported as damage: the vault tells
// "no vault" from "vault corrupt" by the kind and the system error.
TEST(OpenFile, IoErrorsCarryTheSystemError) {
    // Io errors must carry the system error as a std::errc code: a missing path gives
    // no_such_file_or_directory and a directory gives is_a_directory.
    TempDir dir;
    auto missing = Database::open_file(dir / "missing.kdbx", key("pw"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    auto directory = Database::open_file(dir.path(), key("pw"));
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, ErrorKind::Io);
    EXPECT_EQ(directory.error().code, std::errc::is_a_directory);

    // A file written under the same password opens, so the two failures above come from the path
    // alone.
    Database db = Database::create(kdbx_test::small_settings(), "Root");
    kdbx_test::write_bytes(dir / "ok.kdbx", *db.serialize(key("pw")));
    EXPECT_TRUE(Database::open_file(dir / "ok.kdbx", key("pw")));
}

// attribute is inserted verbatim into the XML, so character references in it are decoded by the
// parser first.
struct ProtectedAttributeCase {
    const char* name;
    const char* attribute;  // as written in the file
    bool is_protected;
    const char* written_back;  // the attribute value after our save
};

class ProtectedAttribute : public testing::TestWithParam<ProtectedAttributeCase> {};

// Catches an attribute that is not read as true but is written back as
// "True" (our next unlock then fails and peers show the value garbled), and
// protected values whose stream falls out of step with KeePassXC's reading.
TEST_P(ProtectedAttribute, IsProtectedOnOutputExactlyWhenReadSo) {
    // entry_b's protected value follows entry_a's in the stream; if entry_a's value were decrypted
    // when not protected, or skipped when it is, "second" would come back garbled.
    const auto& c = GetParam();
    const std::string xml = std::string(R"(<?xml version="1.0" encoding="utf-8"?><KeePassFile><Meta/><Root><Group>)") +
                            "<UUID>" + root_id.base64() + "</UUID><Name>Root</Name>"
                            "<Entry><UUID>" + entry_a.base64() + "</UUID>"
                            "<String><Key>Password</Key><Value Protected=\"" + c.attribute + "\">first</Value></String>"
                            "</Entry><Entry><UUID>" + entry_b.base64() + "</UUID>"
                            "<String><Key>Password</Key><Value Protected=\"True\">second</Value></String>"
                            "</Entry></Group></Root></KeePassFile>";
    Database db = open_ok(kdbx_test::craft(xml));
    EXPECT_EQ(db.find_entry(entry_a)->field("Password"), "first");
    EXPECT_EQ(db.find_entry(entry_a)->is_protected("Password"), c.is_protected);
    // Edits entry_b only, so entry_a's attribute passes through a save without being set again.
    db.find_entry(entry_b)->set_field("Title", "touched");
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);

    Database back = open_ok(*out);
    EXPECT_EQ(back.find_entry(entry_a)->field("Password"), "first");
    EXPECT_EQ(back.find_entry(entry_a)->is_protected("Password"), c.is_protected);
    EXPECT_EQ(back.find_entry(entry_b)->field("Password"), "second");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(kdbx_test::plain_xml(*out, "pw").c_str()));
    // Selects entry_a's Password value by its UUID in the written XML to read the attribute as
    // stored.
    auto value = doc.select_node(("//Entry[UUID='" + entry_a.base64() + "']/String/Value").c_str()).node();
    EXPECT_STREQ(value.attribute("Protected").value(), c.written_back);
}

// "True", "true" and "1" count as protected and are written back as "True"; a CR or tab inside the
// word after reference decoding, and any other word, is not protected and is written back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forms, ProtectedAttribute,
    testing::Values(ProtectedAttributeCase{"Exact", "True", true, "True"},
                    ProtectedAttributeCase{"Lower", "true", true, "True"},
                    ProtectedAttributeCase{"One", "1", true, "True"},
                    ProtectedAttributeCase{"CarriageReturnInside", "Tr&#13;ue", false, "Tr\rue"},
                    ProtectedAttributeCase{"TabInside", "Tr&#9;ue", false, "Tr\tue"},
                    ProtectedAttributeCase{"False", "False", false, "False"},
                    ProtectedAttributeCase{"Yes", "yes", false, "yes"}),
    [](const testing::TestParamInfo<ProtectedAttributeCase>& info) { return std::string(info.param.name); });

// Catches peer text that a rewrite changes: CR LF in values becoming LF,
// comments and processing instructions dropped, CDATA or comment text
// escaped, and control characters other readers refuse.
TEST(Rewrite, KeepsCarriageReturnsCommentsAndProcessingInstructions) {
    // The Notes value mixes CR from character references with literal LFs, which together must
    // read as a\r\nb\r\nc\r.
    const std::string xml = std::string(R"(<?xml version="1.0" encoding="utf-8"?><!-- top &#1; -->)") +
                            "<KeePassFile><Meta><?plugin state=\"1\"?></Meta><Root><Group>"
                            "<UUID>" + root_id.base64() + "</UUID><Name>Root</Name>"
                            "<Entry><UUID>" + entry_a.base64() + "</UUID><!-- inner -->"
                            "<String><Key>Notes</Key><Value>a&#13;\nb&#13;&#10;c&#13;</Value></String>"
                            "<String><Key>Odd</Key><Value>x&#1;y<![CDATA[<&#13;>]]></Value></String>"
                            "<Custom note=\"1&#13;&#10;2&#9;3\"/></Entry></Group></Root></KeePassFile>";
    Database db = open_ok(kdbx_test::craft(xml));
    Entry a = *db.find_entry(entry_a);
    EXPECT_EQ(a.field("Notes"), "a\r\nb\r\nc\r");
    // A value set through the library with CR LF must keep it too.
    a.set_field("Title", "ours\r\n");
    auto out = db.serialize(key("pw"));
    ASSERT_TRUE(out);

    Database back = open_ok(*out);
    EXPECT_EQ(back.find_entry(entry_a)->field("Notes"), "a\r\nb\r\nc\r");
    EXPECT_EQ(back.find_entry(entry_a)->field("Title"), "ours\r\n");
    const std::string written = kdbx_test::plain_xml(*out, "pw");
    // Comments, a character reference inside one included, and processing instructions are kept as
    // text.
    EXPECT_NE(written.find("<!-- top &#1; -->"), std::string::npos) << written;
    EXPECT_NE(written.find("<?plugin state=\"1\"?></Meta>"), std::string::npos) << written;
    EXPECT_NE(written.find("</UUID><!-- inner -->"), std::string::npos) << written;
    // Outside CDATA the &#1; control character is dropped; inside CDATA the text stays as written,
    // unescaped.
    EXPECT_NE(written.find("<Value>xy<![CDATA[<&#13;>]]></Value>"), std::string::npos) << written;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(written.c_str()));
    // The unknown element's attribute keeps CR LF and tab as characters after the round trip.
    EXPECT_STREQ(doc.select_node("//Custom").node().attribute("note").value(), "1\r\n2\t3");
}
