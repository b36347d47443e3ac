// Interoperability with the real peers: KeePassXC (keepassxc-cli) and
// pykeepass read what we write, and we read (and write back into) what they
// write, without disturbing what is theirs.

#include "kdbx/database.hpp"
#include "kdbx/support.hpp"
#include "support/pykeepass.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <sstream>
#include <string>

using namespace kdbx;
using kdbx_test::Bytes;
using kdbx_test::run;

namespace {

CompositeKey key(std::string_view password) { return CompositeKey::from_password(password); }

// keepassxc-cli reads the database password from the first line of standard
// input when -q is given.
kdbx_test::RunResult kx(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), "keepassxc-cli");
    return run(args, input);
}

std::string kx_ok(std::vector<std::string> args, const std::string& input) {
    auto r = kx(args, input);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err << r.out;
    return r.out;
}

// What pykeepass sees in a file: header and inner header values, groups and
// entries (history and recycle bin excluded, as pykeepass lists them).
const char* const pykeepass_read = R"(
import sys, json
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password=sys.argv[2])
h = kp.kdbx.header.value.dynamic_header
d = h.kdf_parameters.data.dict
inner = kp.kdbx.body.payload.inner_header
val = lambda v: v.hex() if isinstance(v, bytes) else v
print(json.dumps({
    "version": list(kp.version),
    "cipher": kp.encryption_algorithm,
    "kdf": kp.kdf_algorithm,
    "compression": bool(h.compression_flags.data.compression),
    "kdf_params": {k: val(v.value) for k, v in d.items() if not k.startswith("_")},
    "master_seed": h.master_seed.data.hex(),
    "iv": h.encryption_iv.data.hex(),
    "stream": inner.protected_stream_id.data,
    "stream_key": inner.protected_stream_key.data.hex(),
    "groups": ["/".join(g.path) for g in kp.groups if g.path],
    "entries": {"/".join(e.path): {"username": e.username, "password": e.password, "notes": e.notes,
                                   "custom": e.custom_properties} for e in kp.entries},
}))
)";

// A KDBX 4.0 file as pykeepass writes it, with small Argon2d parameters.
const std::string pykeepass_create = std::string(pykeepass_test::CREATE_SMALL_VAULT) + R"(
g = kp.add_group(kp.root_group, "Servers")
e = kp.add_entry(g, "web", "alice", "s3cr3t", notes="travena_id=r-1")
e.set_custom_property("travena_id", "r-1")
kp.save()
)";

nlohmann::json pykeepass(const std::filesystem::path& file, const std::string& password) {
    auto r = run({"/usr/bin/python3", "-c", pykeepass_read, file.string(), password});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "{}" : r.out);
}

void write_file(const std::filesystem::path& path, Database& db, std::string_view password) {
    auto bytes = db.serialize(key(password));
    ASSERT_TRUE(bytes) << bytes.error().message;
    kdbx_test::write_bytes(path, *bytes);
}

Database vault_like(const Settings& settings) { return kdbx_test::vault_like(settings, "s3cr3t \xC3\xA4<&>"); }

std::optional<Entry> entry_titled(Database& db, std::string_view title) {
    for (Entry e : db.entries())
        if (e.field("Title") == title) return e;
    return std::nullopt;
}

// The KeePassXC export with one entry removed; empty when it is missing.
std::string export_without(const std::string& xml, const std::string& uuid_base64) {
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_declaration)) return "unparsable export";
    for (pugi::xpath_node hit : doc.select_nodes("//Group/Entry")) {
        if (std::string_view(hit.node().child("UUID").child_value()) == uuid_base64) {
            hit.node().parent().remove_child(hit.node());
            std::ostringstream out;
            doc.save(out, "", pugi::format_raw);
            return kdbx_test::normal_xml(out.str());
        }
    }
    return "";
}

// A KeePassXC database as the program leaves it after normal use: created
// as KDBX 3.1 with AES-KDF, two entries added, one moved into a new group
// (which gives it history and PreviousParentGroup and makes the file 4.1),
// the other deleted into the recycle bin.
void make_keepassxc_file(const std::filesystem::path& path) {
    kx_ok({"db-create", "-q", "-p", "-t", "100", path}, "pw\npw\n");
    kx_ok({"add", "-q", "-u", "bob", "-p", path, "e1"}, "pw\nsecret1\n");
    kx_ok({"add", "-q", "-u", "carol", "-p", path, "e2"}, "pw\nsecret2\n");
    kx_ok({"mkdir", "-q", path, "G"}, "pw\n");
    kx_ok({"mv", "-q", path, "e1", "G"}, "pw\n");
    kx_ok({"rm", "-q", path, "e2"}, "pw\n");
}

std::optional<Uuid> keepassxc_uuid(const std::filesystem::path& path, const std::string& entry) {
    std::string out = kx_ok({"show", "-q", path, entry}, "pw\n");
    auto at = out.find("Uuid: {");
    if (at == std::string::npos) return std::nullopt;
    return Uuid::from_hex(out.substr(at + 7, 36));
}

}  // namespace

// Catches a new vault that KeePassXC or pykeepass cannot open or reads with
// other settings, groups or values than written (key derivation, ciphers,
// inner stream, XML layout).
TEST(Peers, NewVaultOpensWithNewVaultSettings) {
    TempDir dir;
    const auto path = dir / "vault.kdbx";
    Database db = vault_like(Settings{});
    write_file(path, db, "master");

    std::string info = kx_ok({"db-info", "-q", path}, "master\n");
    EXPECT_NE(info.find("Cipher: AES 256-bit"), std::string::npos) << info;
    EXPECT_NE(info.find("KDF: Argon2d (10 rounds, 65536 KB)"), std::string::npos) << info;
    EXPECT_EQ(kx_ok({"ls", "-R", "-f", "-q", path}, "master\n"),
              "Travena/\nTravena/Connections/\nTravena/Connections/Relais: web (r1)\nTravena/Folders/\n"
              "Travena/Folders/[empty]\nTravena/Users/\nTravena/Users/[empty]\n");
    EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", "-a", "travena_id", path,
                     "Travena/Connections/Relais: web (r1)"},
                    "master\n"),
              "s3cr3t \xC3\xA4<&>\nr1\n");

    auto seen = pykeepass(path, "master");
    EXPECT_EQ(seen["version"], nlohmann::json::array({4, 1}));
    EXPECT_EQ(seen["cipher"], "aes256");
    EXPECT_EQ(seen["kdf_params"]["$UUID"], "ef636ddf8c29444b91f7a9a403e30a0c");  // Argon2d
    EXPECT_EQ(seen["kdf_params"]["I"], 10);
    EXPECT_EQ(seen["kdf_params"]["M"], 64 * 1024 * 1024);
    EXPECT_EQ(seen["kdf_params"]["P"], 2);
    EXPECT_EQ(seen["kdf_params"]["V"], 0x13);
    EXPECT_EQ(seen["compression"], true);
    EXPECT_EQ(seen["stream"], "chacha20");
    EXPECT_EQ(seen["groups"], nlohmann::json::array({"Travena", "Travena/Connections", "Travena/Folders", "Travena/Users"}));
    const auto& entry = seen["entries"]["Travena/Connections/Relais: web (r1)"];
    EXPECT_EQ(entry["password"], "s3cr3t \xC3\xA4<&>");
    EXPECT_EQ(entry["username"], "alice");
    EXPECT_EQ(entry["notes"], "travena_id=r1");
    EXPECT_EQ(entry["custom"]["travena_id"], "r1");
}

struct CipherCase {
    const char* name;
    Settings settings;
    const char* cipher_line;
    const char* kdf_line;
};

class PeerSettings : public testing::TestWithParam<CipherCase> {};

// Catches an outer cipher, compression or key derivation that only our own
// reader understands, and plain values (control characters, invalid UTF-8)
// that make KeePassXC refuse the whole file.
TEST_P(PeerSettings, KeePassXCOpensOurFile) {
    TempDir dir;
    const auto path = dir / "db.kdbx";
    Database db = vault_like(GetParam().settings);
    entry_titled(db, "Relais: web (r1)")->set_field("Notes", "bell\x07 bad\xFF end");
    write_file(path, db, "pw");
    std::string info = kx_ok({"db-info", "-q", path}, "pw\n");
    EXPECT_NE(info.find(GetParam().cipher_line), std::string::npos) << info;
    EXPECT_NE(info.find(GetParam().kdf_line), std::string::npos) << info;
    EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", "-a", "Notes", path, "Travena/Connections/Relais: web (r1)"},
                    "pw\n"),
              "s3cr3t \xC3\xA4<&>\nbell bad\xEF\xBF\xBD end\n");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PeerSettings,
    testing::Values(
        CipherCase{"ChaChaPlainArgon2id",
                   kdbx_test::small_settings(Cipher::ChaCha20, Compression::None, KdfKind::Argon2id),
                   "Cipher: ChaCha20 256-bit", "KDF: Argon2id (2 rounds, 1024 KB)"},
        CipherCase{"AesGzipAesKdf", kdbx_test::small_settings(Cipher::Aes256, Compression::GZip, KdfKind::AesKdf),
                   "Cipher: AES 256-bit", "KDF: AES (1000 rounds)"},
        CipherCase{"ChaChaGzipArgon2d",
                   kdbx_test::small_settings(Cipher::ChaCha20, Compression::GZip, KdfKind::Argon2d),
                   "Cipher: ChaCha20 256-bit", "KDF: Argon2d (2 rounds, 1024 KB)"}),
    [](const testing::TestParamInfo<CipherCase>& info) { return std::string(info.param.name); });

// Catches saves that reuse the master seed, IV or inner stream key (which
// pykeepass itself does) or change the KDF salt without a new password.
TEST(Peers, EverySaveDrawsFreshSeedsForPykeepass) {
    TempDir dir;
    Database db = vault_like(kdbx_test::small_settings());
    write_file(dir / "a.kdbx", db, "pw");
    write_file(dir / "b.kdbx", db, "pw");
    auto a = pykeepass(dir / "a.kdbx", "pw");
    auto b = pykeepass(dir / "b.kdbx", "pw");
    EXPECT_NE(a["master_seed"], b["master_seed"]);
    EXPECT_NE(a["iv"], b["iv"]);
    EXPECT_NE(a["stream_key"], b["stream_key"]);
    EXPECT_EQ(a["kdf_params"]["S"], b["kdf_params"]["S"]);
    EXPECT_EQ(b["entries"]["Travena/Connections/Relais: web (r1)"]["password"], "s3cr3t \xC3\xA4<&>");
}

// Catches misreading pykeepass's KDBX 4.0 files (custom fields, protected
// values) and a save that changes their settings other than the version.
TEST(Peers, PykeepassFileReadsAndIsWrittenBackAs41) {
    TempDir dir;
    const auto path = dir / "py.kdbx";
    auto made = run({"/usr/bin/python3", "-c", pykeepass_create, path.string(), "pw"});
    ASSERT_EQ(made.status, 0) << made.err;
    auto before = pykeepass(path, "pw");

    auto db = Database::open_file(path, key("pw"));
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(db->version(), (Version{4, 0}));
    Settings expected = kdbx_test::small_settings(Cipher::Aes256, Compression::GZip, KdfKind::Argon2d);
    EXPECT_EQ(db->settings(), expected);
    auto web = entry_titled(*db, "web");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->group().name(), "Servers");
    EXPECT_EQ(web->field("Password"), "s3cr3t");
    EXPECT_EQ(web->field("travena_id"), "r-1");
    EXPECT_EQ(web->field("UserName"), "alice");

    web->set_field("Password", "changed", Protection::Protected);
    Entry added = web->group().add_entry();
    added.set_field("Title", "ours");
    added.set_field("Password", "mine", Protection::Protected);
    added.set_field("travena_id", "r-2");
    write_file(path, *db, "pw");

    auto after = pykeepass(path, "pw");
    EXPECT_EQ(after["version"], nlohmann::json::array({4, 1}));
    EXPECT_EQ(after["cipher"], before["cipher"]);
    EXPECT_EQ(after["compression"], before["compression"]);
    EXPECT_EQ(after["kdf_params"], before["kdf_params"]);
    EXPECT_EQ(after["entries"]["Servers/web"]["password"], "changed");
    EXPECT_EQ(after["entries"]["Servers/web"]["custom"]["travena_id"], "r-1");
    EXPECT_EQ(after["entries"]["Servers/ours"]["password"], "mine");
    EXPECT_EQ(after["entries"]["Servers/ours"]["custom"]["travena_id"], "r-2");
}

// Catches a KDBX 3.1 file that is misread, or reported without saying what
// is not supported.
TEST(Peers, KeePassXCKdbx31IsRefusedClearly) {
    TempDir dir;
    const auto path = dir / "old.kdbx";
    kx_ok({"db-create", "-q", "-p", "-t", "100", path}, "pw\npw\n");
    const Bytes before = kdbx_test::read_bytes(path);
    auto db = Database::open_file(path, key("pw"));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(db.error().message, "KDBX 3.1 wird nicht unterstützt, nur KDBX 4");
    EXPECT_EQ(kdbx_test::read_bytes(path), before);
}

// Catches misreading a database KeePassXC has used (AES-KDF, history,
// recycle bin), and a write into it that changes anything but our entry.
TEST(Peers, WritingIntoAKeePassXCFileTouchesOnlyOurEntry) {
    TempDir dir;
    const auto path = dir / "xc.kdbx";
    make_keepassxc_file(path);
    auto e1 = keepassxc_uuid(path, "G/e1");
    ASSERT_TRUE(e1);
    const std::string export_before = kx_ok({"export", "-q", path}, "pw\n");

    auto db = Database::open_file(path, key("pw"));
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(db->version(), (Version{4, 1}));
    EXPECT_EQ(db->settings().kdf.kind, KdfKind::AesKdf);
    std::vector<std::string> groups;
    for (Group g : db->groups()) groups.emplace_back(g.name());
    EXPECT_EQ(groups, (std::vector<std::string>{"Passwords", "G"}));
    ASSERT_EQ(db->entries().size(), 1u);
    auto found = db->find_entry(*e1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->field("Password"), "secret1");
    EXPECT_EQ(found->group().name(), "G");
    EXPECT_FALSE(entry_titled(*db, "e2"));

    Entry ours = found->group().add_entry();
    ours.set_field("Title", "Relais: ours (r9)");
    ours.set_field("UserName", "dave");
    ours.set_field("Password", "pässwörd", Protection::Protected);
    ours.set_field("Notes", "travena_id=r9");
    ours.set_field("travena_id", "r9");
    const Uuid ours_id = ours.uuid();
    const Settings settings_before = db->settings();
    write_file(path, *db, "pw");
    auto info = inspect(kdbx_test::read_bytes(path));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->settings, settings_before);

    EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", "-a", "travena_id", path, "G/Relais: ours (r9)"}, "pw\n"),
              "pässwörd\nr9\n");
    EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", path, "G/e1"}, "pw\n"), "secret1\n");

    // The exports agree once our entry is taken out of the second: nothing
    // else of the file (Meta, times, history, recycle bin, deleted objects)
    // changed.
    const std::string export_after = kx_ok({"export", "-q", path}, "pw\n");
    const std::string reduced = export_without(export_after, ours_id.base64());
    ASSERT_FALSE(reduced.empty()) << "our entry is missing from the export";
    EXPECT_EQ(reduced, kdbx_test::normal_xml(export_before));
}

// pykeepass puts what KeePassXC itself never writes into a KeePassXC file:
// notes with CR LF (KeePassXC turns them into LF when it edits), a comment
// and a processing instruction.
const char* const pykeepass_add_peer_text = R"py(
import sys
from lxml import etree
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password="pw")
kp.find_entries(title="e1", first=True).notes = "one\r\ntwo\r\n"
kp.tree.getroot().insert(0, etree.Comment(" kept "))
kp.tree.getroot().find("Meta").append(etree.ProcessingInstruction("plugin", "state=1"))
kp.save()
)py";

const char* const pykeepass_peer_text = R"py(
import sys, json
from pykeepass import PyKeePass
kp = PyKeePass(sys.argv[1], password="pw")
print(json.dumps({"notes": kp.find_entries(title="e1", first=True).notes,
                  "comments": [c.text for c in kp.tree.xpath("//comment()")],
                  "pis": [p.target + " " + p.text for p in kp.tree.xpath("//processing-instruction()")]}))
)py";

// Catches peer text lost by our write: CR LF in another entry's notes
// becoming LF, and comments or processing instructions dropped.
TEST(Peers, CarriageReturnsAndCommentsOfPeersSurviveOurWrite) {
    TempDir dir;
    const auto path = dir / "xc.kdbx";
    make_keepassxc_file(path);
    auto added = run({"/usr/bin/python3", "-c", pykeepass_add_peer_text, path.string()});
    ASSERT_EQ(added.status, 0) << added.err;
    const nlohmann::json before = nlohmann::json::parse(run({"/usr/bin/python3", "-c", pykeepass_peer_text, path}).out);
    ASSERT_EQ(before["notes"], "one\r\ntwo\r\n");
    const std::string export_before = kx_ok({"export", "-q", path}, "pw\n");

    auto db = Database::open_file(path, key("pw"));
    ASSERT_TRUE(db) << db.error().message;
    Entry ours = db->root().add_entry();
    ours.set_field("Title", "Relais: ours (r9)");
    ours.set_field("Password", "pw9", Protection::Protected);
    write_file(path, *db, "pw");

    auto after = run({"/usr/bin/python3", "-c", pykeepass_peer_text, path});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(nlohmann::json::parse(after.out), before);
    EXPECT_EQ(kdbx_test::normal_xml(export_without(kx_ok({"export", "-q", path}, "pw\n"), ours.uuid().base64())),
              kdbx_test::normal_xml(export_before));
}

// Catches a Protected attribute we read otherwise than KeePassXC does
// ("true" in any case and "1" count, other values do not): after our write
// KeePassXC would decrypt the wrong values and show every later protected
// value garbled. pykeepass, which takes only "True", must agree as well.
TEST(Peers, ProtectedAttributeFormsReadAlikeAfterOurWrite) {
    TempDir dir;
    for (const char* attribute : {"1", "tRUE", "Tr&#13;ue", "False"}) {
        SCOPED_TRACE(attribute);
        const std::string xml =
            std::string(R"(<?xml version="1.0" encoding="utf-8"?><KeePassFile><Meta/><Root><Group>)") +
            "<UUID>" + Uuid::random().base64() + "</UUID><Name>Root</Name>"
            "<Entry><UUID>" + Uuid::random().base64() + "</UUID><String><Key>Title</Key><Value>e1</Value></String>"
            "<String><Key>Password</Key><Value Protected=\"" + attribute + "\">first</Value></String></Entry>"
            "<Entry><UUID>" + Uuid::random().base64() + "</UUID><String><Key>Title</Key><Value>e2</Value></String>"
            "<String><Key>Password</Key><Value Protected=\"True\">second</Value></String></Entry>"
            "</Group></Root></KeePassFile>";
        const auto path = dir / "forms.kdbx";
        kdbx_test::write_bytes(path, kdbx_test::craft(xml));
        EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", path, "e1"}, "pw\n"), "first\n");

        auto db = Database::open_file(path, key("pw"));
        ASSERT_TRUE(db) << db.error().message;
        entry_titled(*db, "e2")->set_field("Notes", "touched");
        write_file(path, *db, "pw");
        EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", path, "e1"}, "pw\n"), "first\n");
        EXPECT_EQ(kx_ok({"show", "-s", "-q", "-a", "Password", path, "e2"}, "pw\n"), "second\n");
        auto seen = pykeepass(path, "pw");
        EXPECT_EQ(seen["entries"]["e1"]["password"], "first");
        EXPECT_EQ(seen["entries"]["e2"]["password"], "second");
    }
}
