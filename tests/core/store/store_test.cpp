/*
 * Tests loading and saving of the configuration store. Covered cases: open_store on first start
 * and on files that are damaged, nested too deep, not regular or too large; the backup and
 * overwrite-protection rules that keep an unbackable file from being replaced; rollback of the
 * in-memory inventory after a failed save; mode repair and cleanup of stale save leftovers; config
 * path resolution; folder-tree insertion; and wiping of JSON strings. Each test builds a Fixture,
 * whose paths point into a fresh temporary directory, writes inputs with write, and checks results
 * with slurp and backups_of. FileSizeLimit scopes are used to make backups or saves fail.
 */
#include "core/store/records_json.hpp"

#include "base/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <functional>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The temporary directory lives as long as the fixture. paths can use tmp because members are
// initialised in declaration order.
struct Fixture {
    TempDir tmp;
    ConfigPaths paths = config_paths_in(tmp / "travena");

    // Parent directories are created first, since the config directory does not exist before
    // open_store runs.
    void write(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        spit(file, bytes);
    }
    // Lists siblings named '<filename>.bak-…', the naming used for backups of damaged files. The
    // order follows the directory iterator and is not specified.
    std::vector<fs::path> backups_of(const fs::path& file) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with(file.filename().string() + ".bak-")) out.push_back(e.path());
        return out;
    }
};

// Catches a first start that does not create private files with the default content.
TEST(OpenStore, FirstStartWritesDefaultsPrivately) {
    Fixture f;
    ::umask(022);
    // Under umask 022, new files would be 0644 and directories 0755, so the 0700 and 0600 checks
    // below show that the store sets private modes itself.
    auto opened = store::open_store(f.paths);
    EXPECT_TRUE(opened.warnings.empty());
    EXPECT_EQ(file_mode(f.paths.config_dir), 0700u);
    EXPECT_EQ(file_mode(f.paths.connections_file), 0600u);
    EXPECT_EQ(file_mode(f.paths.settings_file), 0600u);
    // The written files must equal the stored fixtures byte for byte, layout included.
    EXPECT_EQ(slurp(f.paths.connections_file), fixture("store/default_connections.json"));
    EXPECT_EQ(slurp(f.paths.settings_file), fixture("store/default_settings.json"));
    // The default inventory holds the single folder 'Server'. The vault path is set, but the vault
    // stays closed.
    EXPECT_EQ(opened.store.folders, std::vector<std::string>{"Server"});
    EXPECT_EQ(opened.store.vault.path, f.paths.vault_file);
    EXPECT_FALSE(vault::is_open(opened.store.vault));
}

// Catches damaged files that are not backed up, reported, or replaced by defaults.
TEST(OpenStore, DamagedFilesAreBackedUpOnce) {
    // Three valid JSON values that are not objects (array, string, null), an unclosed brace, and
    // invalid UTF-8. Each must be handled the same way.
    for (const char* name : {"damaged_array.json", "damaged_string.json", "damaged_null.json",
                             "damaged_open_brace.json", "damaged_invalid_utf8.json"}) {
        SCOPED_TRACE(name);
        Fixture f;
        const std::string damaged = fixture(std::string("store/") + name);
        f.write(f.paths.settings_file, damaged);
        f.write(f.paths.connections_file, damaged);
        // Both files are damaged, so there are two BackupCreated warnings, defaults in memory, and
        // one byte-identical backup per file.
        auto opened = store::open_store(f.paths);
        ASSERT_EQ(opened.warnings.size(), 2u);
        for (const auto& w : opened.warnings) EXPECT_EQ(w.kind, LoadWarning::Kind::BackupCreated);
        EXPECT_EQ(opened.store.settings, model::settings_default());
        EXPECT_EQ(opened.store.folders, std::vector<std::string>{"Server"});
        auto backups = f.backups_of(f.paths.settings_file);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(slurp(backups[0]), damaged);
        // The first warning belongs to settings.json, since it names that file's backup.
        const std::string text = load_warning_display(opened.warnings[0]);
        EXPECT_EQ(text, "Konfiguration beschädigt, Sicherung unter " + backups[0].string() + " angelegt");
        // The damaged files stay until the next save overwrites them.
        EXPECT_EQ(slurp(f.paths.settings_file), damaged);

        // Unchanged at the next start: the identical copy is found again.
        auto again = store::open_store(f.paths);
        // The damaged file is still present at the second start. The existing identical backup is
        // reused rather than copied again, so the count stays 1 and the warning points at the same
        // path.
        ASSERT_EQ(again.warnings.size(), 2u);
        EXPECT_EQ(again.warnings[0].backup, backups[0]);
        EXPECT_EQ(f.backups_of(f.paths.settings_file).size(), 1u);

        // Only an explicit save replaces the damaged file, and it writes the defaults.
        EXPECT_TRUE(store::save_settings(again.store));
        EXPECT_EQ(slurp(f.paths.settings_file), fixture("store/default_settings.json"));
    }
}

// Catches a damaged file that is overwritten although no backup of it exists.
TEST(OpenStore, UnbackableFileIsNeverOverwritten) {
    Fixture f;
    f.write(f.paths.settings_file, "{}");
    // Only connections.json is damaged here, so a single warning is expected.
    fs::create_directories(f.paths.connections_file);  // unreadable as a file, and no copy can be made
    spit(f.paths.connections_file / "inside", "keep");
    auto opened = store::open_store(f.paths);
    ASSERT_EQ(opened.warnings.size(), 1u);
    const std::string protection = "Konfiguration beschädigt, Sicherung fehlgeschlagen – " +
                                   f.paths.connections_file.string() +
                                   " bleibt unverändert und wird nicht überschrieben";
    // The protection text names the path that will be kept as it is.
    EXPECT_EQ(load_warning_display(opened.warnings[0]), protection);
    // save_store writes the protected connections file, so it fails and its error repeats the
    // protection text. save_settings writes another file and succeeds, and the directory's
    // contents survive.
    auto saved = store::save_store(opened.store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(core_error_display(saved.error()), "Speichern fehlgeschlagen: " + protection);
    EXPECT_TRUE(store::save_settings(opened.store));
    EXPECT_EQ(slurp(f.paths.connections_file / "inside"), "keep");

    // Same for a damaged regular file whose backup write fails.
    Fixture g;
    // '[1,2,3]' is 7 bytes of valid JSON that is not an object. Under a FileSizeLimit of 3 for
    // this scope, its backup fails, so read_json_object reports BackupFailed, no backup exists,
    // and the file stays unchanged.
    g.write(g.paths.settings_file, "[1,2,3]");
    std::vector<LoadWarning> warnings;
    {
        FileSizeLimit limit(3);
        EXPECT_EQ(store::read_json_object(g.paths.settings_file, warnings).outcome, ReadOutcome::BackupFailed);
    }
    EXPECT_TRUE(g.backups_of(g.paths.settings_file).empty());
    EXPECT_EQ(slurp(g.paths.settings_file), "[1,2,3]");
}

// A document of `depth` nested objects, the innermost holding 1.
std::string nested_objects(std::size_t depth) {
    // Each level adds the five characters {"a": and one closing brace, so depth d takes 6*d+1
    // bytes. Depth 2 gives {"a":{"a":1}}.
    std::string text;
    text.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    return text + std::string(depth, '}');
}

// Catches a deeply nested configuration file that crashes the start (the parser recursing per level) instead
// of counting as damaged, and a limit so tight that a value nested as deep as allowed is lost.
TEST(OpenStore, NestingDepthIsCapped) {
    // Runs once per file. 200000 levels are far past the cap, so the file must count as damaged,
    // be backed up byte for byte, and be replaced by defaults in memory.
    for (const bool settings : {true, false}) {
        SCOPED_TRACE(settings ? "settings.json" : "connections.json");
        Fixture f;
        const fs::path file = settings ? f.paths.settings_file : f.paths.connections_file;
        const std::string deep = nested_objects(200000);
        f.write(file, deep);
        auto opened = store::open_store(f.paths);
        ASSERT_EQ(opened.warnings.size(), 1u);
        EXPECT_EQ(opened.warnings[0].kind, LoadWarning::Kind::BackupCreated);
        EXPECT_EQ(opened.store.settings, model::settings_default());
        EXPECT_EQ(opened.store.folders, std::vector<std::string>{"Server"});
        auto backups = f.backups_of(file);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(slurp(backups[0]), deep);
    }
    // The settings object is level 1, so its value may nest 63 levels more.
    Fixture f;
    // 63 extra levels stay whole in extras under 'kept', next to the known font_size. The 64
    // levels below go one past the cap and produce one warning.
    f.write(f.paths.settings_file, R"({"font_size": 14, "kept": )" + nested_objects(63) + "}");
    auto opened = store::open_store(f.paths);
    EXPECT_TRUE(opened.warnings.empty());
    EXPECT_EQ(opened.store.settings.font_size, 14u);
    ASSERT_EQ(opened.store.settings.extras.count("kept"), 1u);
    Fixture g;
    g.write(g.paths.settings_file, R"({"font_size": 14, "kept": )" + nested_objects(64) + "}");
    EXPECT_EQ(store::open_store(g.paths).warnings.size(), 1u);
}

// Catches a configuration path holding no regular file (a FIFO that hangs the start, a link to /dev/zero read
// without end, a file far above the size cap) that is read, "backed up" or later overwritten.
TEST(OpenStore, NonRegularOrHugeFilesAreKeptAndNeverOverwritten) {
    // Three kinds of path that hold no readable regular file of acceptable size, each placed at
    // either file in turn.
    enum class Kind { Fifo, DevZero, Huge };
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Fifo, "FIFO"}, {Kind::DevZero, "link to /dev/zero"}, {Kind::Huge, "300 MiB file"}};
    for (const auto& [kind, label] : kinds) {
        for (const bool settings : {true, false}) {
            SCOPED_TRACE(std::string(label) + (settings ? " at settings.json" : " at connections.json"));
            Fixture f;
            const fs::path file = settings ? f.paths.settings_file : f.paths.connections_file;
            fs::create_directories(file.parent_path());
            switch (kind) {
            case Kind::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
            case Kind::DevZero: fs::create_symlink("/dev/zero", file); break;
            case Kind::Huge: {
                spit(file, "{}");
                // Extends the 2-byte file to 300 MiB (300 << 20 = 314572800 bytes) without writing
                // that data.
                ASSERT_EQ(::truncate(file.c_str(), 300LL << 20), 0);
                break;
            }
            }
            // Each case must yield one protection warning, defaults in memory and no backup. The
            // matching save then fails, and the path keeps its kind: still a FIFO, still a link to
            // /dev/zero, still 300 MiB.
            auto opened = store::open_store(f.paths);
            ASSERT_EQ(opened.warnings.size(), 1u);
            EXPECT_EQ(load_warning_display(opened.warnings[0]),
                      "Konfiguration beschädigt, Sicherung fehlgeschlagen – " + file.string() +
                          " bleibt unverändert und wird nicht überschrieben");
            EXPECT_EQ(opened.store.settings, model::settings_default());
            EXPECT_TRUE(f.backups_of(file).empty());
            auto saved = settings ? store::save_settings(opened.store) : store::save_store(opened.store);
            EXPECT_FALSE(saved);
            // symlink_status looks at the link itself, not at /dev/zero.
            const auto status = fs::symlink_status(file);
            switch (kind) {
            case Kind::Fifo: EXPECT_EQ(status.type(), fs::file_type::fifo); break;
            case Kind::DevZero: EXPECT_EQ(fs::read_symlink(file), "/dev/zero"); break;
            case Kind::Huge: EXPECT_EQ(fs::file_size(file), 300ULL << 20); break;
            }
        }
    }
}

// Catches a protection check that compares paths as plain text.
TEST(Store, OverwriteCheckComparesComponents) {
    // The protected path has a doubled slash and the candidate a '.' component, yet they name the
    // same file, so overwriting is refused. A different file, or an empty protected list, allows
    // it.
    std::vector<fs::path> protected_paths{"/c/travena//connections.json"};
    EXPECT_FALSE(store::check_overwrite_allowed(protected_paths, "/c/./travena/connections.json"));
    EXPECT_TRUE(store::check_overwrite_allowed(protected_paths, "/c/travena/settings.json"));
    EXPECT_TRUE(store::check_overwrite_allowed({}, "/c/travena/connections.json"));
}

// Catches folder, user and relay loading rules, including the duplicate-id and derived-user decisions.
TEST(LoadStore, InventoryMembers) {
    Fixture f;
    // default_user has surrounding spaces. groups holds a duplicate, an empty name and a number,
    // one folder config is not an object, two relays share an id, and the last relay entry is not
    // an object.
    f.write(f.paths.settings_file, R"({"default_user": " bob "})");
    f.write(f.paths.connections_file, R"({
      "version": 2,
      "groups": ["X", "X", "", 7],
      "folder_configs": {"A": {"name": "ignored", "user": "u"}, "B": "not an object"},
      "connections": [
        {"id": "dup00001", "name": "eins", "group": "A/B/C", "user": " alice ", "password": "pw1"},
        {"id": "dup00001", "name": "zwei", "user": "alice"},
        "not a relay"
      ]})");
    auto opened = store::open_store(f.paths);
    Store& s = opened.store;
    // Folder order follows the file, with the duplicate, empty and non-string entries dropped. The
    // relay's group 'A/B/C' adds its missing ancestors 'A' and 'A/B', and 'Server' ends the list.
    EXPECT_EQ(s.folders, (std::vector<std::string>{"X", "A", "A/B", "A/B/C", "Server"}));
    // The non-object entry is dropped. The second relay with the duplicate id keeps its place and
    // name but gets a new id, and the single warning names both.
    ASSERT_EQ(s.connections.size(), 2u);
    EXPECT_EQ(s.connections[0].id, "dup00001");
    EXPECT_NE(s.connections[1].id, "dup00001");
    EXPECT_EQ(s.connections[1].name, "zwei");
    ASSERT_EQ(opened.warnings.size(), 1u);
    EXPECT_NE(opened.warnings[0].text.find("zwei"), std::string::npos);
    EXPECT_NE(opened.warnings[0].text.find(s.connections[1].id), std::string::npos);
    // Derived from the relays because the file has no "users" member, without any password.
    ASSERT_EQ(s.users.size(), 2u);
    EXPECT_EQ(s.users[0].username, "alice");
    EXPECT_FALSE(s.users[0].password);
    EXPECT_EQ(s.users[1].username, "bob");
    // Only object configs load, and the map key replaces the stored 'name'.
    ASSERT_EQ(s.folder_configs.size(), 1u);
    EXPECT_EQ(s.folder_configs.at("A").name, "A");
}

// Catches deleted users coming back: an empty list is the user's choice.
TEST(LoadStore, EmptyUserListStaysEmpty) {
    Fixture f;
    f.write(f.paths.settings_file, R"({"default_user": "bob"})");
    // An explicit empty users list means nothing is derived from relays or default_user. Here
    // folder_configs is an array: the entry with an empty name is dropped, and of the two named
    // 'S' the later one wins.
    f.write(f.paths.connections_file, R"({"groups": [], "users": [],
        "folder_configs": [{"name": "", "user": "x"}, {"name": "S", "user": "1"}, {"name": "S", "user": "2"}],
        "connections": [{"user": "alice"}]})");
    auto opened = store::open_store(f.paths);
    EXPECT_TRUE(opened.store.users.empty());
    // The relay names no group, and 'Server' appears. In g below, with no relays, the empty groups
    // array leaves no folders at all.
    EXPECT_EQ(opened.store.folders, std::vector<std::string>{"Server"});
    ASSERT_EQ(opened.store.folder_configs.size(), 1u);
    EXPECT_EQ(opened.store.folder_configs.at("S").user, "2");

    Fixture g;
    g.write(g.paths.connections_file, R"({"groups": []})");
    EXPECT_TRUE(store::open_store(g.paths).store.folders.empty());
}

// Catches a load-then-save that changes a file it understood.
TEST(LoadStore, SaveReproducesAFileItRead) {
    Fixture f;
    const std::string text = R"({
  "version": 2,
  "groups": [
    "Server",
    "Büro/Straße"
  ],
  "users": [
    {
      "username": "root",
      "password": "",
      "password_ref": "0123456789abcdef0123456789abcdef",
      "default_key_path": "~/.ssh/id_ed25519"
    }
  ],
  "folder_configs": [
    {
      "name": "Büro/Straße",
      "user": "admin",
      "password": "",
      "password_ref": ""
    }
  ],
  "connections": [
    {
      "id": "1a2b3c4d",
      "name": "Tab\there \"quoted\" \u0001",
      "group": "Büro/Straße",
      "host": "example.org",
      "port": 2222,
      "user": "",
      "password": "",
      "password_ref": "",
      "key_path": "",
      "open_in_external_wezterm": false,
      "icon": "server"
    }
  ]
})";
    f.write(f.paths.connections_file, text);
    auto opened = store::open_store(f.paths);
    ASSERT_TRUE(store::save_store(opened.store));
    EXPECT_EQ(slurp(f.paths.connections_file), text);
}

// Catches a failed save that leaves memory out of step with disk.
TEST(Store, FailedSaveRollsBackTheInventory) {
    Fixture f;
    auto opened = store::open_store(f.paths);
    Store& s = opened.store;
    // Collapsed folders are set first, so the last change, which clears them, has something to
    // undo.
    s.settings.collapsed_folders = {"Server"};
    // The reference state the inventory must return to after every failed save.
    auto before = store::snapshot_inventory(s);
    const std::string on_disk = slurp(f.paths.connections_file);

    using Change = void (*)(Store&);
    // Each change touches one part of the inventory: folders, users, folder configs, relays, or
    // the collapsed-folder lists in settings.
    const Change changes[] = {
        [](Store& st) { st.folders.push_back("Neu"); },
        [](Store& st) { st.users.push_back(SshUser{"u", std::nullopt, {}, {}}); },
        [](Store& st) { st.folder_configs["Server"] = FolderConfig{"Server", "x", std::nullopt, {}}; },
        [](Store& st) { st.connections.push_back(model::new_connection_defaults()); },
        [](Store& st) { st.settings.collapsed_folders.clear(); st.settings.prefs_collapsed_folders = {"Server"}; },
    };
    for (auto change : changes) {
        // A fresh snapshot is taken right before each change, and an 8-byte FileSizeLimit makes
        // the write fail. save_inventory_or_rollback must restore every part from that snapshot
        // and leave connections.json as it was.
        auto snapshot = store::snapshot_inventory(s);
        change(s);
        FileSizeLimit limit(8);
        auto saved = store::save_inventory_or_rollback(s, std::move(snapshot));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, CoreError::Kind::SaveFailed);
        auto now = store::snapshot_inventory(s);
        EXPECT_EQ(now.folders, before.folders);
        EXPECT_EQ(now.users, before.users);
        EXPECT_EQ(now.folder_configs, before.folder_configs);
        EXPECT_EQ(now.connections, before.connections);
        EXPECT_EQ(now.collapsed_folders, before.collapsed_folders);
        EXPECT_EQ(now.prefs_collapsed_folders, before.prefs_collapsed_folders);
        EXPECT_EQ(slurp(f.paths.connections_file), on_disk);
    }

    // Settings and inventory together: the inventory failure stops before the settings.
    s.folders.push_back("Neu");
    // Under the limit nothing is saved. Without it, both the new folder and font_size reach disk,
    // which reopening confirms.
    s.settings.font_size = 99;
    {
        FileSizeLimit limit(8);
        EXPECT_FALSE(store::save_settings_and_store(s, store::snapshot_inventory(s)));
    }
    ASSERT_TRUE(store::save_settings_and_store(s, store::snapshot_inventory(s)));
    auto reopened = store::open_store(f.paths);
    EXPECT_EQ(reopened.store.folders.back(), "Neu");
    EXPECT_EQ(reopened.store.settings.font_size, 99u);
}

// Catches modes not repaired at open, or a repair that follows the vault link.
TEST(OpenStore, RepairsModesButNotLinks) {
    Fixture f;
    f.write(f.paths.settings_file, "{}");
    f.write(f.paths.connections_file, "{}");
    // Loosens the directory and the settings file, and makes the vault path a symlink to a 0644
    // file outside the config directory.
    fs::permissions(f.paths.config_dir, fs::perms(0755));
    fs::permissions(f.paths.settings_file, fs::perms(0644));
    spit(f.tmp / "real.kdbx", "");
    fs::permissions(f.tmp / "real.kdbx", fs::perms(0644));
    fs::create_symlink(f.tmp / "real.kdbx", f.paths.vault_file);
    // Opening tightens the directory to 0700 and settings to 0600 but leaves the link target at
    // 0644, so the repair does not follow the vault link.
    store::open_store(f.paths);
    EXPECT_EQ(file_mode(f.paths.config_dir), 0700u);
    EXPECT_EQ(file_mode(f.paths.settings_file), 0600u);
    EXPECT_EQ(file_mode(f.tmp / "real.kdbx"), 0644u);
}

namespace {

// Sets the change time of `file` (not of a link's target) back by `by`.
void age(const fs::path& file, std::chrono::seconds by) {
    // An ASSERT in a void helper returns only from this helper, not from the calling test, but the
    // failure is still recorded.
    ASSERT_TRUE(set_age(file, by)) << file;
}

}  // namespace

// Catches the leftovers of killed saves (whole copies of connections.json or
// settings.json, old plaintext passwords included) kept for ever, and a
// cleanup that takes another instance's save in flight, a fresh file, a link
// or its target, a directory, another user's file or a name of another kind.
TEST(OpenStore, RemovesOnlyStaleTemporaryFilesOfSaves) {
    using namespace std::chrono_literals;
    // Each case places one entry in the config directory and sets its age. Only regular, unlocked
    // files of our own with the save name shape and an age of 11 minutes or more go; 9 minutes is
    // still too fresh.
    Fixture f;
    const fs::path dir = f.paths.config_dir;
    f.write(f.paths.settings_file, "{}");
    f.write(f.paths.connections_file, "{}");
    // Target of the link case. It lies outside the config directory and must survive, although it
    // is an hour old.
    const fs::path outside = f.tmp / "linked.json";
    spit(outside, "{}");
    age(outside, 1h);
    // Descriptor of the file locked below, kept open until after cleanup.
    int busy = -1;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;
        bool removed;
    };
    const Case cases[] = {
        {".travena-aB3xY9", [](const fs::path& p) { spit(p, "{\"password\": \"alt\"}"); age(p, 11min); }, true},
        {".travena-000000", [](const fs::path& p) { spit(p, ""); age(p, 24h); }, true},
        {".travena-fresh1", [](const fs::path& p) { spit(p, "{}"); age(p, 9min); }, false},
        {".travena-busy01",
         [&busy](const fs::path& p) {
             spit(p, "{}");
             age(p, 11min);
             busy = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_GE(busy, 0);
             // An exclusive flock marks this file as in use by a save, so cleanup must keep it.
             ASSERT_EQ(::flock(busy, LOCK_EX), 0);
         },
         false},
        {".travena-link01", [&outside](const fs::path& p) { fs::create_symlink(outside, p); age(p, 11min); }, false},
        {".travena-dir001", [](const fs::path& p) { fs::create_directory(p); age(p, 11min); }, false},
        {".travena-other1",
         [](const fs::path& p) {
             spit(p, "{}");
             // Hands the file to a uid 4242 above ours. Changing the owner to another user needs
             // privilege, which the assertion requires.
             ASSERT_EQ(::chown(p.c_str(), ::geteuid() + 4242, ::getegid()), 0);
             age(p, 11min);
         },
         false},
        {".travena-vault-Ab12Cd", [](const fs::path& p) { spit(p, "kdbx"); age(p, 11min); }, false},
        {".travena-notes.txt", [](const fs::path& p) { spit(p, "mine"); age(p, 11min); }, false},
        {".travena-ab-12", [](const fs::path& p) { spit(p, "mine"); age(p, 11min); }, false},
    };
    // Every entry is placed before a single open_store, which runs the cleanup.
    for (const Case& c : cases) c.place(dir / c.name);

    (void)store::open_store(f.paths);
    // The lock is released only after open_store, so it holds during cleanup.
    if (busy >= 0) ::close(busy);
    for (const Case& c : cases) {
        std::error_code ec;
        // symlink_status judges the entry itself, so a link counts as present whatever its target.
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir / c.name, ec)), c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(outside));
}

// Catches an empty XDG_CONFIG_HOME taken as a base, and a vault_path that is altered.
TEST(ConfigPaths, EnvironmentAndVaultPath) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* old_home = std::getenv("HOME");
    // Copies are kept because getenv's pointer may not survive the setenv calls that follow; both
    // variables are restored by hand below.
    std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_CONFIG_HOME", "", 1);
    // An empty XDG_CONFIG_HOME is ignored, and HOME/.config is used.
    EXPECT_EQ(config_paths().config_dir, "/home/tester/.config/travena");
    ::setenv("XDG_CONFIG_HOME", "rel/cfg", 1);
    ConfigPaths p = config_paths();
    // A relative XDG_CONFIG_HOME is taken as given, and the derived paths checked here are built
    // under it.
    EXPECT_EQ(p.config_dir, "rel/cfg/travena");
    EXPECT_EQ(p.connections_file, "rel/cfg/travena/connections.json");
    EXPECT_EQ(p.themes_dir, "rel/cfg/travena/themes");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither set, the base becomes the relative '.config'.
    EXPECT_EQ(config_paths().config_dir, ".config/travena");
    old_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");

    Settings s;
    // A default Settings gives the vault file from the paths. A set vault_path is used verbatim,
    // with its leading space and its '~' unexpanded.
    EXPECT_EQ(store::effective_vault_path(p, s), p.vault_file);
    s.vault_path = " ~/v.kdbx";
    EXPECT_EQ(store::effective_vault_path(p, s), fs::path(" ~/v.kdbx"));
}

// Catches tree-order insertion that puts a folder outside its parent's block.
TEST(FolderPaths, EnsureFolderPath) {
    struct Case {
        std::vector<std::string> before;
        std::string path;
        std::vector<std::string> after;
    };
    // A new path goes right after the last entry of its parent's block ('A/C' after 'A/B'), and
    // missing ancestors are added first. An existing path changes nothing, 'AB' is not taken as a
    // child of 'A', an empty path adds nothing, and a new top-level path goes at the end.
    const Case cases[] = {
        {{"A", "A/B", "B"}, "A/C", {"A", "A/B", "A/C", "B"}},
        {{"A", "A/B", "B"}, "A/B", {"A", "A/B", "B"}},
        {{"X"}, "A/B/C", {"X", "A", "A/B", "A/B/C"}},
        {{"A", "AB", "AB/x"}, "A/y", {"A", "A/y", "AB", "AB/x"}},
        {{}, "", {}},
        {{"Z"}, "Q", {"Z", "Q"}},
    };
    for (const auto& c : cases) {
        auto folders = c.before;
        ensure_folder_path(folders, c.path);
        EXPECT_EQ(folders, c.after) << c.path;
    }
}

// Catches a secret string left unwiped at any depth of a parsed or built document.
TEST(StoreJson, WipeReachesEveryStringValue) {
    // Shapes: a bare string, nested arrays, objects with passwords at several depths, and
    // non-string values.
    const char* documents[] = {
        R"("geheim")",
        R"(["geheim", 22, ["x", {"password": "geheim"}]])",
        R"({"connections": [{"id": "a1", "password": "geheim", "port": 22}], "startup_password": "geheim"})",
        R"({"a": {"b": {"c": ["geheim"]}}, "n": null, "t": true})",
    };
    for (const char* text : documents) {
        json doc = json::parse(text);
        // A copy taken before wiping, giving the shape the result must keep.
        const json shape = doc;
        store::wipe_json_strings(doc);
        // Walks both trees together. Each string in the wiped tree must be empty; types, array
        // lengths and object keys must match; and numbers, booleans and null must stay unchanged.
        std::function<void(const json&, const json&)> check = [&](const json& wiped, const json& original) {
            ASSERT_EQ(wiped.type(), original.type()) << text;
            if (wiped.is_string()) {
                EXPECT_EQ(wiped.get_ref<const std::string&>(), "") << text;
            } else if (wiped.is_object()) {
                for (auto it = original.begin(); it != original.end(); ++it) check(wiped.at(it.key()), it.value());
            } else if (wiped.is_array()) {
                ASSERT_EQ(wiped.size(), original.size()) << text;
                for (std::size_t i = 0; i < wiped.size(); ++i) check(wiped[i], original[i]);
            } else {
                EXPECT_EQ(wiped, original) << text;
            }
        };
        check(doc, shape);
    }
}

}  // namespace
