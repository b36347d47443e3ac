#include "base/files.hpp"
#include "core/theme.hpp"
#include "core/theme_json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using theme::Rgba;

Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {r, g, b, a}; }

Rgba hex(std::string_view text) {
    auto color = theme::parse_hex_color(text);
    if (!color) ADD_FAILURE() << "not a colour: " << text;
    return color.value_or(Rgba{});
}

// A theme file body with the given name and sixteen copies of one colour.
std::string theme_json(const std::string& name, const std::string& extra = "", int palette_size = 16) {
    std::string palette;
    for (int i = 0; i < palette_size; ++i) palette += std::string(i ? ", " : "") + "\"#101010\"";
    return "{\"name\": " + name + ", \"palette\": [" + palette + "]" + extra + "}";
}

std::vector<std::string> file_theme_names(const theme::ThemeSet& set) {
    std::vector<std::string> names;
    for (const auto& t : set.themes) {
        if (t.path) names.push_back(t.name);
    }
    return names;
}

const theme::Theme* find(const theme::ThemeSet& set, std::string_view name) {
    for (const auto& t : set.themes) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// The theme of that name; a missing one is a test failure, not a crash.
const theme::Theme& get(const theme::ThemeSet& set, std::string_view name) {
    if (const auto* t = find(set, name)) return *t;
    ADD_FAILURE() << "no theme " << name;
    return theme::fallback_theme();
}

std::vector<std::string> dir_listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string NORD_GOGH = "name: 'Mine'\nbackground: '#2E3440'\nforeground: '#D8DEE9'\ncolor_01: '#3B4252'\n";

std::string gogh_named(const std::string& name) { return "name: '" + name + "'\nbackground: '#112233'\n"; }

// ---------------------------------------------------------------- colours

struct HexCase {
    std::string text;
    std::optional<Rgba> color;
};

// Catches a reader that is too lenient (signs, blanks after "#", double "#",
// wrong lengths, non-ASCII) or misreads channels and alpha.
TEST(ThemeColor, ParsesHexTexts) {
    const HexCase cases[] = {
        {" #A1b2C3 ", rgb(0xa1, 0xb2, 0xc3)},
        {"A1b2C3", rgb(0xa1, 0xb2, 0xc3)},
        {"\u00a0#000000\t", rgb(0, 0, 0)},
        {"#112233d4", rgb(0x11, 0x22, 0x33, 0xd4)},
        {"#112233ff", rgb(0x11, 0x22, 0x33)},
        {"##a1b2c3", std::nullopt},
        {"# a1b2c3", std::nullopt},
        {"#a1b2c", std::nullopt},
        {"#a1b2c3d", std::nullopt},
        {"#a1b2c3d4e5", std::nullopt},
        {"+a1b2c3", std::nullopt},
        {"#a1b2cä", std::nullopt},
        {"#g1b2c3", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(theme::parse_hex_color(c.text), c.color) << "'" << c.text << "'";
}

// Catches upper-case or unpadded digits and an alpha written when opaque.
TEST(ThemeColor, WritesHexTexts) {
    EXPECT_EQ(theme::color_to_hex(rgb(255, 0, 16)), "#ff0010");
    EXPECT_EQ(theme::color_to_hex(rgb(255, 0, 16, 128)), "#ff001080");
    EXPECT_EQ(theme::color_to_hex(rgb(0xa1, 0xb2, 0xc3)), "#a1b2c3");
    EXPECT_EQ(theme::color_to_hex(hex("#112233d4")), "#112233d4");
    EXPECT_EQ(theme::serialize_color(rgb(1, 2, 3, 4)).dump(), "\"#01020304\"");
    for (Rgba c : {rgb(0, 0, 0, 0), rgb(9, 10, 250, 1), rgb(255, 255, 255)}) {
        EXPECT_EQ(theme::parse_hex_color(theme::color_to_hex(c)), c);
    }
}

// ---------------------------------------------------------------- built-ins

// Catches a reordered, missing or mistyped built-in row, and a list rebuilt on
// every call.
TEST(ThemeBuiltins, FourteenInTableOrder) {
    const auto& list = theme::builtin_themes();
    const std::vector<std::string> names = {
        "Catppuccin Macchiato", "Catppuccin Mocha", "Catppuccin Frappé", "Catppuccin Latte", "Dracula",
        "Tokyo Night", "Tokyo Night Storm", "Nord", "Gruvbox Dark", "One Dark Pro", "Rosé Pine", "Kanagawa",
        "Solarized Dark", "Monokai Pro"};
    ASSERT_EQ(list.size(), 14u);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(list[i].name, names[i]);

    const auto& first = list.front();
    EXPECT_EQ(first.bg, hex("#24273a"));
    EXPECT_EQ(first.fg, hex("#cad3f5"));
    EXPECT_EQ(first.cursor, hex("#b7bdf8"));
    EXPECT_EQ(first.palette[0], hex("#494d64"));
    EXPECT_EQ(first.palette[15], hex("#a5adcb"));
    EXPECT_EQ(list[3].palette[4], hex("#1e66f2"));
    EXPECT_EQ(list[10].cursor, hex("#56526e"));
    EXPECT_EQ(list[13].palette[8], hex("#727072"));
    EXPECT_EQ(&theme::fallback_theme(), &first);

    for (const auto& t : list) {
        EXPECT_FALSE(t.path) << t.name;
        for (Rgba c : {t.bg, t.fg, t.cursor}) EXPECT_EQ(c.a, 255) << t.name;
        for (Rgba c : t.palette) EXPECT_EQ(c.a, 255) << t.name;
    }
    EXPECT_EQ(&theme::builtin_themes(), &list);
    EXPECT_EQ(theme::builtin_themes(), list);
}

// Catches a built-in theme row whose colour k does not land at palette index k - 1.
TEST(ThemeBuiltins, SpecRowMapsColours) {
    theme::BuiltinThemeSpec spec{"X", "#000001", "#000002", "#000003", {}};
    const char* colours[16] = {"#100000", "#110000", "#120000", "#130000", "#140000", "#150000",
                               "#160000", "#170000", "#180000", "#190000", "#1a0000", "#1b0000",
                               "#1c0000", "#1d0000", "#1e0000", "#1f0000"};
    for (int i = 0; i < 16; ++i) spec.colors[i] = colours[i];
    theme::Theme t = theme::builtin_theme_from_spec(spec);
    EXPECT_EQ(t.name, "X");
    EXPECT_EQ(t.bg, rgb(0, 0, 1));
    EXPECT_EQ(t.fg, rgb(0, 0, 2));
    EXPECT_EQ(t.cursor, rgb(0, 0, 3));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.palette[i], rgb(static_cast<std::uint8_t>(0x10 + i), 0, 0));
    EXPECT_FALSE(t.path);
}

// ---------------------------------------------------------------- loading

// Catches a missing directory reported as a warning or yielding no built-ins.
TEST(ThemeLoad, MissingDirectoryGivesBuiltinsOnly) {
    TempDir tmp;
    auto loaded = theme::load_theme_files(tmp / "themes");
    EXPECT_EQ(loaded.set.themes, theme::builtin_themes());
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(loaded.set.dir, tmp / "themes");
}

// Catches a directory filter that reads other extensions, upper-case ".JSON",
// directories or a bare ".json", skips a link to a theme file, or loads in
// listing order instead of byte order.
TEST(ThemeLoad, ReadsOnlyJsonFilesInByteOrder) {
    TempDir tmp;
    spit(tmp / "b.json", theme_json("\"B\""));
    spit(tmp / "a.json", theme_json("\"A\""));
    spit(tmp / "c.JSON", theme_json("\"C\""));
    spit(tmp / "notes.txt", theme_json("\"N\""));
    spit(tmp / ".json", theme_json("\"Dot\""));
    spit(tmp / "Z.json", theme_json("\"Z\""));
    fs::create_directory(tmp / "x.json");
    fs::create_directory(tmp / "sub");
    spit(tmp / "sub" / "target", theme_json("\"Linked\""));
    fs::create_symlink(tmp / "sub" / "target", tmp / "link.json");
    fs::create_symlink(tmp / "missing", tmp / "dangling.json");
    ::mkfifo((tmp / "fifo.json").c_str(), 0600);

    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(loaded.set), (std::vector<std::string>{"Z", "A", "B", "Linked"}));
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(get(loaded.set, "A").path, tmp / "a.json");
    EXPECT_EQ(std::vector<theme::Theme>(loaded.set.themes.begin(), loaded.set.themes.begin() + 14),
              theme::builtin_themes());
}

// Catches a cached theme set that misses a change another instance makes (a new, removed or invalid file, a
// same-size rewrite that differs only in nanoseconds, an atomic replacement, a retargeted or changed link,
// the directory appearing), or that reads the files again although nothing changed.
TEST(ThemeCache, GivesWhatAFreshReadGives) {
    TempDir tmp;
    const fs::path dir = tmp / "themes";
    fs::create_directories(tmp / "sub");
    spit(tmp / "sub" / "x", theme_json("\"X\""));
    spit(tmp / "sub" / "y", theme_json("\"Y\""));
    auto mtime_ns = [](const fs::path& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mtim;
    };
    auto rewrite_in_place = [&](const fs::path& p, const std::string& bytes) {
        auto before = mtime_ns(p);
        int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        // One nanosecond later than before, whatever the clock's granularity.
        struct timespec times[2] = {{0, UTIME_OMIT}, before};
        if (++times[1].tv_nsec == 1'000'000'000) times[1] = {before.tv_sec + 1, 0};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    using Step = std::function<void()>;
    const std::pair<const char*, Step> steps[] = {
        {"directory missing", [] {}},
        {"directory created", [&] { fs::create_directories(dir); }},
        {"file added", [&] { spit(dir / "a.json", theme_json("\"A\"", ", \"bg\": \"#111111\"")); }},
        {"same-size rewrite", [&] { rewrite_in_place(dir / "a.json", theme_json("\"A\"", ", \"bg\": \"#222222\"")); }},
        {"atomic replacement",
         [&] { ASSERT_TRUE(atomic_write(dir / "a.json", theme_json("\"A\"", ", \"bg\": \"#333333\""))); }},
        {"link added", [&] { fs::create_symlink(tmp / "sub" / "x", dir / "l.json"); }},
        {"link retargeted",
         [&] {
             fs::create_symlink(tmp / "sub" / "y", dir / "l.tmp");
             fs::rename(dir / "l.tmp", dir / "l.json");
         }},
        {"linked file changed", [&] { spit(tmp / "sub" / "y", theme_json("\"Y2\"")); }},
        {"file made invalid", [&] { rewrite_in_place(dir / "a.json", "{" + std::string(fs::file_size(dir / "a.json") - 1, ' ')); }},
        {"file removed", [&] { fs::remove(dir / "a.json"); }},
    };
    theme::ThemeCache cache{std::chrono::nanoseconds(0)};
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        change();
        const auto& cached = cache.load(dir);
        const auto fresh = theme::load_theme_files(dir);
        EXPECT_EQ(cached.set.themes, fresh.set.themes);
        EXPECT_EQ(cached.set.dir, fresh.set.dir);
        EXPECT_EQ(cached.warnings, fresh.warnings);
        const std::size_t reads = cache.reads();
        cache.load(dir);
        EXPECT_EQ(cache.reads(), reads);
    }
    EXPECT_EQ(cache.reads(), std::size(steps));
    cache.load(tmp / "sub");
    EXPECT_EQ(cache.reads(), std::size(steps) + 1);
}

// Catches a cache that relies on stamps taken within the timestamp granularity, where a rewrite can keep them.
TEST(ThemeCache, YoungStampsAreNotReliedOn) {
    TempDir tmp;
    spit(tmp / "a.json", theme_json("\"A\""));
    theme::ThemeCache cache;
    cache.load(tmp.path());
    cache.load(tmp.path());
    EXPECT_EQ(cache.reads(), 2u);
}

struct SkipCase {
    std::string body;
    std::string message;
};

// Catches wrong validation order or wording of the skip messages, and a
// colour shown without its JSON form.
TEST(ThemeLoad, SkipsInvalidFilesWithMessage) {
    const SkipCase cases[] = {
        {"[1, 2]", "kein JSON-Objekt"},
        {"\"text\"", "kein JSON-Objekt"},
        {theme_json("\"\""), "name fehlt"},
        {theme_json("5"), "name fehlt"},
        {"{\"palette\": []}", "name fehlt"},
        {"{\"name\": \"N\"}", "palette fehlt"},
        {"{\"name\": \"N\", \"palette\": {}}", "palette fehlt"},
        {theme_json("\"N\"", "", 15), "palette hat nur 15 Farben"},
        {"{\"name\": \"N\", \"palette\": [\"#000000\", 5]}", "palette hat nur 2 Farben"},
        {theme_json("\"N\"", ", \"bg\": null"), "ungültige Farbe: null"},
        {theme_json("\"N\"", ", \"bg\": \"#12345\""), "ungültige Farbe: \"#12345\""},
        {theme_json("\"N\"", ", \"fg\": 7, \"bg\": \"x\""), "ungültige Farbe: 7"},
        {theme_json("\"N\"", ", \"cursor\": [1]"), "ungültige Farbe: [1]"},
        {"{\"name\": \"N\", \"palette\": [\"#000000\", \"#000000\", \"#00000g\", \"#000000\", \"#000000\", "
         "\"#000000\", \"#000000\", \"#000000\", \"#000000\", \"#000000\", \"#000000\", \"#000000\", \"#000000\", "
         "\"#000000\", \"#000000\", \"#000000\"]}",
         "ungültige Farbe: \"#00000g\""},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        spit(tmp / "t.json", c.body);
        auto loaded = theme::load_theme_files(tmp.path());
        EXPECT_EQ(loaded.set.themes.size(), 14u) << c.body;
        ASSERT_EQ(loaded.warnings.size(), 1u) << c.body;
        EXPECT_EQ(loaded.warnings[0], LoadWarning::theme_skipped(tmp / "t.json", c.message)) << c.body;
    }
}

// Catches a deeply nested theme file or imported text that crashes the parser
// (it recurses per level) instead of being skipped or refused.
TEST(ThemeLoad, NestingDepthIsCapped) {
    TempDir tmp;
    // Arrays, so that 200,000 levels fit below the 1 MiB size limit.
    const std::string deep = theme_json("\"Deep\"", ", \"x\": " + std::string(200000, '[') + std::string(200000, ']'));
    spit(tmp / "deep.json", deep);
    spit(tmp / "fine.json", theme_json("\"Fine\"", ", \"x\": " + std::string(63, '[') + std::string(63, ']')));
    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(loaded.set), std::vector<std::string>{"Fine"});
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_EQ(loaded.warnings[0], LoadWarning::theme_skipped(tmp / "deep.json", "JSON zu tief verschachtelt"));

    auto set = theme::load_theme_files(tmp / "themes").set;
    EXPECT_EQ(theme::import_theme(set, deep, "x"),
              std::unexpected(CoreError::ThemeUnreadable("JSON zu tief verschachtelt")));
    EXPECT_FALSE(fs::exists(tmp / "themes"));
}

// Catches read errors that are not reported, or a damaged file that stops the
// loading of the files after it.
TEST(ThemeLoad, UnreadableFilesAreSkippedAndLoadingGoesOn) {
    TempDir tmp;
    spit(tmp / "a.json", "{\"name\": \"A\",");
    spit(tmp / "b.json", "\xff\xfe{}");
    spit(tmp / "c.json", theme_json("\"C\""));
    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(loaded.set), std::vector<std::string>{"C"});
    ASSERT_EQ(loaded.warnings.size(), 2u);
    EXPECT_EQ(loaded.warnings[0].path, tmp / "a.json");
    EXPECT_TRUE(loaded.warnings[0].text.starts_with("[json.exception.parse_error")) << loaded.warnings[0].text;
    EXPECT_EQ(loaded.warnings[1], LoadWarning::theme_skipped(tmp / "b.json", "stream did not contain valid UTF-8"));
}

// Catches wrong defaults, a cursor that does not follow fg, an untrimmed name
// being trimmed, and validation of palette entries past the sixteenth.
TEST(ThemeLoad, DefaultsAndLenientParts) {
    TempDir tmp;
    spit(tmp / "a.json", theme_json("\" \""));
    spit(tmp / "b.json", theme_json("\"Fg\"", ", \"fg\": \"#FFFFFF\", \"other\": 1"));
    std::string long_palette = "{\"name\": \"Long\", \"palette\": [";
    for (int i = 0; i < 16; ++i) long_palette += "\"#0000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\", ";
    long_palette += "\"bad\", 1, null, {}]}";
    spit(tmp / "c.json", long_palette);

    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_TRUE(loaded.warnings.empty());
    const auto* blank = find(loaded.set, " ");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->bg, hex("#24273a"));
    EXPECT_EQ(blank->fg, hex("#cad3f5"));
    EXPECT_EQ(blank->cursor, hex("#cad3f5"));
    EXPECT_EQ(blank->palette[7], hex("#101010"));
    const auto* fg = find(loaded.set, "Fg");
    ASSERT_NE(fg, nullptr);
    EXPECT_EQ(fg->fg, rgb(255, 255, 255));
    EXPECT_EQ(fg->cursor, rgb(255, 255, 255));
    const auto* long_theme = find(loaded.set, "Long");
    ASSERT_NE(long_theme, nullptr);
    EXPECT_EQ(long_theme->palette[15], hex("#000015"));
}

// Catches a file theme that hides a built-in, and a " (eigenes)" suffix that
// is not checked again against the built-ins.
TEST(ThemeLoad, BuiltinNamesGetSuffix) {
    TempDir tmp;
    spit(tmp / "a.json", theme_json("\"Dracula\""));
    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(loaded.set), std::vector<std::string>{"Dracula (eigenes)"});
    const auto& dracula = theme::theme_by_name(loaded.set, "Dracula");
    EXPECT_FALSE(dracula.path);
    EXPECT_EQ(dracula.bg, hex("#282a36"));
    EXPECT_EQ(theme::theme_by_name(loaded.set, "Dracula (eigenes)").path, tmp / "a.json");
}

// Catches duplicates kept in the set, or the earlier file winning.
TEST(ThemeLoad, LaterFileOfSameNameWins) {
    TempDir tmp;
    spit(tmp / "mine-b.json", theme_json("\"Mine\"", ", \"bg\": \"#bbbbbb\""));
    spit(tmp / "mine-a.json", theme_json("\"Mine\"", ", \"bg\": \"#aaaaaa\""));
    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(loaded.set), std::vector<std::string>{"Mine"});
    EXPECT_EQ(get(loaded.set, "Mine").bg, hex("#bbbbbb"));
}

// Catches a size cap that is off by one or missing, so a huge or endless file
// would be read whole.
TEST(ThemeLoad, SizeLimitOfOneMebibyte) {
    TempDir tmp;
    std::string exact = theme_json("\"Exact\"");
    exact += std::string(theme::MAX_THEME_TEXT_BYTES - exact.size(), ' ');
    spit(tmp / "exact.json", exact);
    spit(tmp / "over.json", exact + " ");
    auto loaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(loaded.set), std::vector<std::string>{"Exact"});
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_EQ(loaded.warnings[0], LoadWarning::theme_skipped(tmp / "over.json", "Datei ist größer als 1 MiB"));
}

// Catches a reader that blocks on a FIFO, follows a directory, reads a link to
// /dev/zero or a huge file, or hides the system error of a missing file.
TEST(ThemeLoad, ReadThemeTextRefusesNonRegularFiles) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(theme::read_theme_text(tmp / "fifo"), std::unexpected(std::string("keine reguläre Datei")));
    EXPECT_EQ(theme::read_theme_text(tmp.path()), std::unexpected(std::string("keine reguläre Datei")));
    fs::create_symlink("/dev/zero", tmp / "zero");
    EXPECT_EQ(theme::read_theme_text(tmp / "zero"), std::unexpected(std::string("keine reguläre Datei")));
    spit(tmp / "huge", "{}");
    ASSERT_EQ(::truncate((tmp / "huge").c_str(), 300LL << 20), 0);
    EXPECT_EQ(theme::read_theme_text(tmp / "huge"), std::unexpected(std::string("Datei ist größer als 1 MiB")));
    auto missing = theme::read_theme_text(tmp / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
    spit(tmp / "ok", "grün");
    EXPECT_EQ(theme::read_theme_text(tmp / "ok"), std::string("grün"));
}

// ---------------------------------------------------------------- lookup

// Catches a case-insensitive lookup or a lookup that fails instead of falling
// back.
TEST(ThemeLookup, ByNameFallsBack) {
    TempDir tmp;
    auto set = theme::load_theme_files(tmp.path()).set;
    EXPECT_EQ(theme::theme_by_name(set, "Nord").name, "Nord");
    EXPECT_EQ(theme::theme_by_name(set, "nord").name, "Catppuccin Macchiato");
    EXPECT_EQ(theme::theme_by_name(set, "No such theme").name, "Catppuccin Macchiato");
}

// Catches a name list sorted case-insensitively or with the built-ins sorted.
TEST(ThemeLookup, NamesFileThemesSortedThenBuiltins) {
    TempDir tmp;
    spit(tmp / "1.json", theme_json("\"beta\""));
    spit(tmp / "2.json", theme_json("\"Alpha\""));
    spit(tmp / "3.json", theme_json("\"alpha\""));
    auto names = theme::theme_names(theme::load_theme_files(tmp.path()).set);
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(names[3 + i], theme::builtin_themes()[i].name);
}

// ---------------------------------------------------------------- slugs

// Catches non-ASCII letters kept, runs not collapsed, edges trimmed, and an
// empty or underscore-only stem.
TEST(ThemeImport, Slugs) {
    const std::pair<std::string, std::string> cases[] = {
        {"My Theme!", "my_theme_"}, {"Tokyo-Night", "tokyo-night"}, {"Ärger 2", "_rger_2"},
        {"!!!", "theme"},           {"a  b", "a_b"},                {"__x__", "_x_"},
        {"Rosé Pine", "ros_pine"},  {"../../etc", "_etc"},          {"ÄÖÜ", "theme"},
    };
    for (const auto& [name, slug] : cases) EXPECT_EQ(theme::theme_slug(name), slug) << name;
}

// ---------------------------------------------------------------- import

// Catches a writer with other keys, key order, indentation or a trailing
// newline, and a written file that does not read back to the same theme.
TEST(ThemeImport, WritesThemeFileAndAddsToSet) {
    TempDir tmp;
    auto set = theme::load_theme_files(tmp / "themes").set;
    auto name = theme::import_theme(set, "name: '  Mein Thema  '\nbackground: '#010203'\ncolor_16: '#FFFFFF80'\n",
                                    "Fallback");
    ASSERT_TRUE(name) << core_error_display(name.error());
    EXPECT_EQ(*name, "Mein Thema");

    std::string expected =
        "{\n  \"name\": \"Mein Thema\",\n  \"bg\": \"#010203\",\n  \"fg\": \"#cad3f5\",\n  \"cursor\": \"#cad3f5\",\n"
        "  \"palette\": [\n";
    for (int i = 0; i < 15; ++i) expected += "    \"#888888\",\n";
    expected += "    \"#ffffff80\"\n  ]\n}";
    EXPECT_EQ(slurp(tmp / "themes" / "mein_thema.json"), expected);

    const auto* added = find(set, "Mein Thema");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->path, tmp / "themes" / "mein_thema.json");
    auto reloaded = theme::load_theme_files(tmp / "themes");
    EXPECT_TRUE(reloaded.warnings.empty());
    EXPECT_EQ(reloaded.set.themes, set.themes);
}

// Catches the fallback name ignored, or a blank name accepted.
TEST(ThemeImport, NameFromFallback) {
    TempDir tmp;
    auto set = theme::load_theme_files(tmp.path()).set;
    EXPECT_EQ(theme::import_theme(set, "{\"bg\": \"#000000\"}", "  mytheme "), std::string("mytheme"));
    EXPECT_TRUE(fs::exists(tmp / "mytheme.json"));
    EXPECT_EQ(theme::import_theme(set, "fg: #ffffff", ""), std::unexpected(CoreError::ThemeUnreadable("Name fehlt")));
    EXPECT_EQ(theme::import_theme(set, "fg: #ffffff", " \t"), std::unexpected(CoreError::ThemeUnreadable("Name fehlt")));
    EXPECT_EQ(theme::import_theme(set, "name:   \nfg: #ffffff", ""),
              std::unexpected(CoreError::ThemeUnreadable("Name fehlt")));
}

// Catches a built-in overwritten by an import, or a refused import that still
// writes a file or changes the set.
TEST(ThemeImport, RefusalsWriteNothing) {
    TempDir tmp;
    auto set = theme::load_theme_files(tmp / "themes").set;
    const auto before = set.themes;
    EXPECT_EQ(theme::import_theme(set, gogh_named("Nord"), "x"), std::unexpected(CoreError::ThemeNameReserved("Nord")));
    EXPECT_EQ(theme::import_theme(set, "name: x\n", "x"),
              std::unexpected(CoreError::ThemeUnreadable("keine Farben gefunden")));
    std::string huge = gogh_named("Huge") + std::string(theme::MAX_THEME_TEXT_BYTES, '\n');
    EXPECT_EQ(theme::import_theme(set, huge, "x"),
              std::unexpected(CoreError::ThemeUnreadable("Datei ist größer als 1 MiB")));
    EXPECT_EQ(set.themes, before);
    EXPECT_FALSE(fs::exists(tmp / "themes"));
}

// Catches a failed write that still changes the set.
TEST(ThemeImport, WriteFailureIsSaveFailed) {
    TempDir tmp;
    spit(tmp / "themes", "a file where the directory should be");
    theme::ThemeSet set{tmp / "themes", theme::builtin_themes()};
    auto result = theme::import_theme(set, gogh_named("Mine"), "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CoreError::Kind::SaveFailed);
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_EQ(set.themes, theme::builtin_themes());
}

// Catches an import that keeps two themes of one name in the set, or removes
// an older file of that name from disk.
TEST(ThemeImport, ReplacesThemeOfSameNameInSet) {
    TempDir tmp;
    spit(tmp / "mine-old.json", theme_json("\"Mine\""));
    auto set = theme::load_theme_files(tmp.path()).set;
    ASSERT_EQ(theme::import_theme(set, NORD_GOGH, "x"), std::string("Mine"));
    EXPECT_EQ(file_theme_names(set), std::vector<std::string>{"Mine"});
    EXPECT_EQ(get(set, "Mine").path, tmp / "mine.json");
    EXPECT_EQ(dir_listing(tmp.path()), (std::vector<std::string>{"mine-old.json", "mine.json"}));
    auto reloaded = theme::load_theme_files(tmp.path()).set;
    EXPECT_EQ(get(reloaded, "Mine").path, tmp / "mine.json");
    EXPECT_EQ(get(reloaded, "Mine").bg, hex("#2e3440"));
}

// Catches two theme names with one slug overwriting each other's file, and a
// file that holds no theme being replaced.
TEST(ThemeImport, NamesSharingASlugGetTheirOwnFiles) {
    TempDir tmp;
    auto set = theme::load_theme_files(tmp.path()).set;
    ASSERT_EQ(theme::import_theme(set, gogh_named("My Theme"), "x"), std::string("My Theme"));
    ASSERT_EQ(theme::import_theme(set, gogh_named("my theme"), "x"), std::string("my theme"));
    EXPECT_EQ(get(set, "my theme").path, tmp / "my_theme-2.json");
    EXPECT_EQ(dir_listing(tmp.path()), (std::vector<std::string>{"my_theme-2.json", "my_theme.json"}));

    // Importing the same name again replaces its own file, not a new one.
    ASSERT_TRUE(theme::import_theme(set, "name: 'my theme'\nbackground: '#445566'\n", "x"));
    EXPECT_EQ(dir_listing(tmp.path()), (std::vector<std::string>{"my_theme-2.json", "my_theme.json"}));

    spit(tmp / "other.json", "not a theme");
    ASSERT_TRUE(theme::import_theme(set, gogh_named("Other"), "x"));
    EXPECT_EQ(slurp(tmp / "other.json"), "not a theme");
    EXPECT_EQ(get(set, "Other").path, tmp / "other-2.json");

    auto reloaded = theme::load_theme_files(tmp.path());
    EXPECT_EQ(file_theme_names(reloaded.set), (std::vector<std::string>{"my theme", "My Theme", "Other"}));
    EXPECT_EQ(get(reloaded.set, "my theme").bg, hex("#445566"));
    EXPECT_EQ(get(reloaded.set, "My Theme").bg, hex("#112233"));
}

// ---------------------------------------------------------------- delete

// Catches deletion of a built-in, an unknown name not reported, and a file
// already gone counted as a failure.
TEST(ThemeDelete, RefusalsAndAlreadyRemovedFile) {
    TempDir tmp;
    spit(tmp / "mine.json", theme_json("\"Mine\""));
    auto set = theme::load_theme_files(tmp.path()).set;
    EXPECT_EQ(theme::delete_theme(set, "Nord"), std::unexpected(CoreError::ThemeNameReserved("Nord")));
    EXPECT_EQ(theme::delete_theme(set, "Nobody"), std::unexpected(CoreError::ThemeNotFound("Nobody")));
    EXPECT_EQ(set.themes.size(), 15u);

    fs::remove(tmp / "mine.json");
    EXPECT_TRUE(theme::delete_theme(set, "Mine"));
    EXPECT_EQ(set.themes, theme::builtin_themes());
}

// Catches a deletion that leaves an older file of the same theme name behind
// (which would bring the theme back at the next load), or removes files of
// other themes.
TEST(ThemeDelete, RemovesEveryFileOfTheName) {
    TempDir tmp;
    spit(tmp / "mine-old.json", theme_json("\"Mine\""));
    spit(tmp / "mine.json", theme_json("\"Mine\""));
    spit(tmp / "keep.json", theme_json("\"Keep\""));
    spit(tmp / "nord.json", theme_json("\"Nord\""));
    spit(tmp / "broken.json", "{");
    auto set = theme::load_theme_files(tmp.path()).set;

    ASSERT_TRUE(theme::delete_theme(set, "Mine"));
    EXPECT_EQ(dir_listing(tmp.path()), (std::vector<std::string>{"broken.json", "keep.json", "nord.json"}));
    EXPECT_EQ(file_theme_names(set), (std::vector<std::string>{"Keep", "Nord (eigenes)"}));

    ASSERT_TRUE(theme::delete_theme(set, "Nord (eigenes)"));
    EXPECT_EQ(dir_listing(tmp.path()), (std::vector<std::string>{"broken.json", "keep.json"}));
    EXPECT_EQ(file_theme_names(theme::load_theme_files(tmp.path()).set), std::vector<std::string>{"Keep"});
}

// Catches a failed removal that still drops the theme from the set.
TEST(ThemeDelete, RemovalFailureKeepsSet) {
    TempDir tmp;
    fs::create_directory(tmp / "busy.json");
    spit(tmp / "busy.json" / "inside", "x");
    theme::ThemeSet set{tmp.path(), theme::builtin_themes()};
    theme::Theme own = theme::builtin_themes()[0];
    own.name = "Busy";
    own.path = tmp / "busy.json";
    set.themes.push_back(own);
    auto result = theme::delete_theme(set, "Busy");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CoreError::Kind::SaveFailed);
    EXPECT_NE(find(set, "Busy"), nullptr);
}

}  // namespace
