#include "core/gogh.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using theme::Rgba;

Rgba hex(std::string_view text) {
    auto color = theme::parse_hex_color(text);
    if (!color) ADD_FAILURE() << "not a colour: " << text;
    return color.value_or(Rgba{});
}

std::string display(const CoreResult<theme::Theme>& result) {
    return result ? "ok: " + result->name : core_error_display(result.error());
}

CoreError unreadable(std::string text) { return CoreError::ThemeUnreadable(std::move(text)); }

// ---------------------------------------------------------------- fixtures

// Catches any real Gogh file (YAML, shell or JSON form) whose name or colours
// do not come through exactly as an independent reader (PyYAML, bash, Python
// json) saw them; expected.json lists every fixture, so a new file without an
// expectation fails too.
TEST(GoghFixtures, EveryFileImportsWithItsColours) {
    const fs::path root = fs::path(TRAVENA_TEST_FIXTURES) / "gogh";
    const auto expected = nlohmann::json::parse(slurp(root / "expected.json"));
    std::set<std::string> seen;
    for (const char* form : {"yaml", "sh", "json"}) {
        for (const auto& entry : fs::directory_iterator(root / form)) {
            const std::string key = std::string(form) + "/" + entry.path().filename().string();
            seen.insert(key);
            ASSERT_TRUE(expected.contains(key)) << "no expectation for " << key;
            const auto& want = expected[key];
            auto parsed = gogh::parse_gogh_theme(slurp(entry.path()), "Fallback");
            ASSERT_TRUE(parsed) << key << ": " << display(parsed);
            EXPECT_EQ(parsed->name, want["name"].get<std::string>()) << key;
            EXPECT_EQ(parsed->bg, hex(want["bg"].get<std::string>())) << key;
            EXPECT_EQ(parsed->fg, hex(want["fg"].get<std::string>())) << key;
            EXPECT_EQ(parsed->cursor, hex(want["cursor"].get<std::string>())) << key;
            for (std::size_t i = 0; i < 16; ++i) {
                EXPECT_EQ(parsed->palette[i], hex(want["palette"][i].get<std::string>())) << key << " colour " << i + 1;
            }
            EXPECT_FALSE(parsed->path) << key;
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// Catches a fixture theme that parses but does not survive the trip through a
// theme file.
TEST(GoghFixtures, ImportedFixtureReadsBackFromItsFile) {
    TempDir tmp;
    auto set = theme::load_theme_files(tmp.path()).set;
    const std::string text = slurp(fs::path(TRAVENA_TEST_FIXTURES) / "gogh" / "yaml" / "Everforest Dark Hard.yml");
    auto name = theme::import_theme(set, text, "x");
    ASSERT_TRUE(name) << core_error_display(name.error());
    auto parsed = gogh::parse_gogh_theme(text, "x");
    auto reloaded = theme::load_theme_files(tmp.path());
    EXPECT_TRUE(reloaded.warnings.empty());
    const auto& stored = theme::theme_by_name(reloaded.set, *name);
    EXPECT_EQ(stored.name, "Everforest Dark Hard");
    EXPECT_EQ(stored.bg, parsed->bg);
    EXPECT_EQ(stored.cursor, parsed->cursor);
    EXPECT_EQ(stored.palette, parsed->palette);
}

// ---------------------------------------------------------------- line form

// Catches a later line overwriting an earlier valid one, or an invalid value
// blocking a later valid one.
TEST(GoghLines, FirstValidValueWins) {
    auto a = gogh::parse_gogh_theme("bg: zzzzzz\nbackground: #102030\n", "x");
    ASSERT_TRUE(a) << display(a);
    EXPECT_EQ(a->bg, hex("#102030"));
    auto b = gogh::parse_gogh_theme("background: #102030\nbg: #405060\n", "x");
    ASSERT_TRUE(b) << display(b);
    EXPECT_EQ(b->bg, hex("#102030"));
}

struct ColorCase {
    std::string value;
    std::optional<Rgba> color;
};

// Catches digit counting faults (7 digits, 5 digits, alpha) and quote or
// comment handling in line-form colours.
TEST(GoghLines, ColorValues) {
    const ColorCase cases[] = {
        {" '#DB2D20'    # Red", hex("#db2d20")},
        {"\"#3B4252\"           # Black", hex("#3b4252")},
        {"#1234567", hex("#123456")},
        {"#12345", std::nullopt},
        {"#11223344", hex("#11223344")},
        {"#123456789", hex("#12345678")},
        {"'\"#abcdef", hex("#abcdef")},
        {"abcdef", hex("#abcdef")},
        {"##abcdef", std::nullopt},
        {"rgb(1,2,3)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(gogh::parse_gogh_color(c.value), c.color) << "'" << c.value << "'";
}

// Catches wrong slot keys: palette numbers with zeros and "+", numbers out of
// range, upper-case shell names, repeated "export" and CRLF line ends.
TEST(GoghLines, KeysSelectSlots) {
    const std::string text =
        "export export COLOR_01=\"#010101\"\r\n"
        "color_+2: '#020202'\r\n"
        "color_003 = #030303\n"
        "color_0: #ffffff\n"
        "color_17: #ffffff\n"
        "color_-4: #ffffff\n"
        "color_4x: #ffffff\n"
        "color_16: #161616\n"
        "Background_Color: #0a0a0a\n"
        "FOREGROUND_COLOR=#0b0b0b\n"
        "cursor_color: #0c0c0c\n"
        "---\n"
        "no separator here\n";
    auto t = gogh::parse_gogh_theme(text, "Fallback");
    ASSERT_TRUE(t) << display(t);
    EXPECT_EQ(t->name, "Fallback");
    EXPECT_EQ(t->palette[0], hex("#010101"));
    EXPECT_EQ(t->palette[1], hex("#020202"));
    EXPECT_EQ(t->palette[2], hex("#030303"));
    EXPECT_EQ(t->palette[3], hex("#888888"));
    EXPECT_EQ(t->palette[15], hex("#161616"));
    EXPECT_EQ(t->bg, hex("#0a0a0a"));
    EXPECT_EQ(t->fg, hex("#0b0b0b"));
    EXPECT_EQ(t->cursor, hex("#0c0c0c"));
}

// Catches defaults not applied, or a cursor that does not follow fg.
TEST(GoghLines, DefaultsFillEmptySlots) {
    auto t = gogh::parse_gogh_theme("fg: #ffffff", "Imported Theme");
    ASSERT_TRUE(t) << display(t);
    EXPECT_EQ(t->name, "Imported Theme");
    EXPECT_EQ(t->fg, hex("#ffffff"));
    EXPECT_EQ(t->cursor, hex("#ffffff"));
    EXPECT_EQ(t->bg, hex("#24273a"));
    for (Rgba c : t->palette) EXPECT_EQ(c, hex("#888888"));
}

struct NameCase {
    std::string text;
    std::string name;
};

// Catches names cut at an apostrophe, escapes left in, quotes or comments
// kept, and an empty name that blocks a later one.
TEST(GoghLines, NamesAreUnquoted) {
    const NameCase cases[] = {
        {"name: 'Don''t Panic'", "Don't Panic"},
        {"name: 'Arc Dark'    # comment", "Arc Dark"},
        {"name:    'Arc Dark'", "Arc Dark"},
        {"name: \"Say \\\"hi\\\" \\u00e9\\x21\"", "Say \"hi\" é!"},
        {"name: \"C:\\\\Themes\" # where", "C:\\Themes"},
        {"export PROFILE_NAME=\"Nord\"   # x", "Nord"},
        {"name: Plain Name # comment", "Plain Name"},
        {"name: It's mine", "It's mine"},
        {"name: C#", "C#"},
        {"name: 'unterminated", "unterminated"},
        {"name: '  padded  '", "padded"},
        {"name: ''\ntheme_name: Second", "Second"},
        {"name: First\nprofile_name: Second", "First"},
        {"name: a:b", "a:b"},
    };
    for (const auto& c : cases) {
        auto t = gogh::parse_gogh_theme(c.text + "\nbg: #000000", "Fallback");
        ASSERT_TRUE(t) << c.text << ": " << display(t);
        EXPECT_EQ(t->name, c.name) << c.text;
    }
}

// Catches texts without colours accepted, and blank texts not called empty.
TEST(GoghLines, Refusals) {
    EXPECT_EQ(gogh::parse_gogh_theme(" \n\t\n ", "x"), std::unexpected(unreadable("leere Datei")));
    EXPECT_EQ(gogh::parse_gogh_theme("name: 'Only a name'", "x"), std::unexpected(unreadable("keine Farben gefunden")));
    EXPECT_EQ(gogh::parse_gogh_theme("bg: #12345\n", "x"), std::unexpected(unreadable("keine Farben gefunden")));
    EXPECT_EQ(gogh::parse_gogh_theme("<html><body>Not found</body></html>", "x"),
              std::unexpected(unreadable("keine Farben gefunden")));
    EXPECT_EQ(gogh::parse_gogh_theme("name: \xff\xfe\nbg: #000000", "x"),
              std::unexpected(unreadable("stream did not contain valid UTF-8")));
}

// ---------------------------------------------------------------- JSON form

// Catches the JSON form falling back to the wrong key, taking the palette
// over color_NN, using a short palette, or reading colours leniently.
TEST(GoghJson, KeysAndFallbacks) {
    std::string palette = "[";
    for (int i = 1; i <= 16; ++i) palette += std::string(i > 1 ? "," : "") + "\"#0000" + (i < 10 ? "0" : "") + std::to_string(i) + "\"";
    palette += "]";
    auto t = gogh::parse_gogh_theme("  {\"background\": \"nope\", \"bg\": \"#0a0b0c\", \"foreground\": 5, \"fg\": \"#0d0e0f\","
                                    " \"color_02\": \"#222222\", \"color_03\": \"#33333\", \"color_04\": \"'#444444'\","
                                    " \"palette\": " + palette + ", \"name\": \" Spaced \"}  ",
                                    "x");
    ASSERT_TRUE(t) << display(t);
    EXPECT_EQ(t->name, " Spaced ");
    EXPECT_EQ(t->bg, hex("#0a0b0c"));
    EXPECT_EQ(t->fg, hex("#0d0e0f"));
    EXPECT_EQ(t->cursor, hex("#0d0e0f"));
    EXPECT_EQ(t->palette[0], hex("#000001"));
    EXPECT_EQ(t->palette[1], hex("#222222"));
    EXPECT_EQ(t->palette[2], hex("#000003"));
    EXPECT_EQ(t->palette[3], hex("#000004"));
    EXPECT_EQ(t->palette[15], hex("#000016"));
}

// Catches a short palette used in part, a blank name taken, and JSON errors
// swallowed.
TEST(GoghJson, Refusals) {
    std::string ten = "[";
    for (int i = 0; i < 10; ++i) ten += std::string(i ? "," : "") + "\"#101010\"";
    ten += "]";
    EXPECT_EQ(gogh::parse_gogh_theme("{\"palette\": " + ten + "}", "x"),
              std::unexpected(unreadable("keine Farben gefunden")));

    auto blank_name = gogh::parse_gogh_theme("{\"name\": \"  \", \"bg\": \"#000000\"}", "Fallback");
    ASSERT_TRUE(blank_name);
    EXPECT_EQ(blank_name->name, "Fallback");

    auto trailing_comma = gogh::parse_gogh_theme("{\"bg\": \"#000000\",}", "x");
    ASSERT_FALSE(trailing_comma);
    EXPECT_EQ(trailing_comma.error().kind, CoreError::Kind::ThemeUnreadable);
    EXPECT_TRUE(trailing_comma.error().text.starts_with("[json.exception.parse_error")) << trailing_comma.error().text;
}

// Catches a deeply nested JSON theme text that crashes the parser (it recurses per level) instead of being
// refused as unreadable.
TEST(GoghJson, NestingDepthIsCapped) {
    std::string deep = "{\"bg\": \"#000000\", \"x\": ";
    for (int i = 0; i < 200000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(200001, '}');
    EXPECT_EQ(gogh::parse_gogh_theme(deep, "x"), std::unexpected(unreadable("JSON zu tief verschachtelt")));
    EXPECT_TRUE(gogh::parse_gogh_theme("{\"bg\": \"#000000\", \"x\": " + std::string(63, '[') +
                                           std::string(63, ']') + "}",
                                       "x"));
}

// ---------------------------------------------------------------- URLs

struct UrlCase {
    std::string input;
    std::string result;  // the URL text, or the error text
    bool ok;
};

// Catches unencoded name bytes ("%", "?", "#", blanks), names that climb out
// of the theme folder, schemes let through, a page-link rewrite applied by
// substring to look-alike hosts or paths, and URLs passed on with bytes a
// downloader would choke on.
TEST(GoghUrl, SourceUrls) {
    const std::string base(gogh::SOURCE_LOCATION);
    const UrlCase cases[] = {
        {"tokyo-night", base + "tokyo-night.yml", true},
        {"  Tokyo Night ", base + "Tokyo%20Night.yml", true},
        {"100%?#", base + "100%25%3F%23.yml", true},
        {"Rosé", base + "Ros%C3%A9.yml", true},
        {"a.b", base + "a.b.yml", true},
        {"../x", "ungültiger Theme-Name: ../x", false},
        {"a/b", "ungültiger Theme-Name: a/b", false},
        {"a\\b", "ungültiger Theme-Name: a\\b", false},
        {"..", "ungültiger Theme-Name: ..", false},
        {"", "Name oder URL fehlt", false},
        {"   ", "Name oder URL fehlt", false},
        {"ftp://example.com/x.yml", "nur http(s)-URLs sind erlaubt: ftp://example.com/x.yml", false},
        {"HTTPS://example.com/x.yml", "nur http(s)-URLs sind erlaubt: HTTPS://example.com/x.yml", false},
        {"http://", "empty host: http://", false},
        {"https://exa mple.com/x", "invalid host: https://exa mple.com/x", false},
        {"https://github.com/Gogh-Co/Gogh/blob/master/themes/Nord.yml",
         "https://raw.githubusercontent.com/Gogh-Co/Gogh/master/themes/Nord.yml", true},
        {"https://GitHub.com:443/o/r/blob/main/a/b.yml?raw=1", "https://raw.githubusercontent.com/o/r/main/a/b.yml?raw=1",
         true},
        {"https://example.com/github.com/o/r/blob/main/x.yml", "https://example.com/github.com/o/r/blob/main/x.yml", true},
        {"https://github.com.evil.example/o/r/blob/main/x.yml", "https://github.com.evil.example/o/r/blob/main/x.yml",
         true},
        {"https://evilgithub.com/o/r/blob/main/x.yml", "https://evilgithub.com/o/r/blob/main/x.yml", true},
        {"http://github.com/o/r/blob/main/x.yml", "http://github.com/o/r/blob/main/x.yml", true},
        {"https://github.com/o/blob/main/x.yml", "https://github.com/o/blob/main/x.yml", true},
        {"https://github.com/o/r/tree/main/blob/x.yml", "https://github.com/o/r/tree/main/blob/x.yml", true},
        {"https://github.com/o/r/blob/main/", "https://github.com/o/r/blob/main/", true},
        {"https://user@github.com/o/r/blob/main/x.yml", "https://user@github.com/o/r/blob/main/x.yml", true},
        {"https://example.com", "https://example.com/", true},
        {"https://example.com:8443/a b.yml", "https://example.com:8443/a%20b.yml", true},
        {"https://example.com/<x>\"", "https://example.com/%3Cx%3E%22", true},
        {"http://[::1]:80/x", "http://[::1]/x", true},
    };
    for (const auto& c : cases) {
        auto url = gogh::gogh_source_url(c.input);
        if (c.ok) {
            ASSERT_TRUE(url) << c.input << ": " << core_error_display(url.error());
            EXPECT_EQ(url->text, c.result) << c.input;
        } else {
            ASSERT_FALSE(url) << c.input << " gave " << url->text;
            EXPECT_EQ(url.error(), unreadable(c.result)) << c.input;
        }
    }
}

// Catches a parser error not reported with the URL, a NUL byte that cuts the
// URL short, and the parts the web download reads (scheme, host, path) out of
// step with the text.
TEST(GoghUrl, PartsAndParserErrors) {
    auto bad = gogh::gogh_source_url("https://example.com/a%zz");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, CoreError::Kind::ThemeUnreadable);
    EXPECT_TRUE(bad.error().text.ends_with(": https://example.com/a%zz")) << bad.error().text;
    EXPECT_GT(bad.error().text.size(), std::string(": https://example.com/a%zz").size());

    auto port = gogh::gogh_source_url("https://example.com:99999/");
    ASSERT_FALSE(port);
    EXPECT_TRUE(port.error().text.ends_with(": https://example.com:99999/")) << port.error().text;

    using namespace std::string_view_literals;
    EXPECT_FALSE(gogh::gogh_source_url("https://example.com/a\0b"sv));
    auto nul_name = gogh::gogh_source_url("a\0b"sv);
    ASSERT_TRUE(nul_name);
    EXPECT_TRUE(nul_name->text.ends_with("/a%00b.yml")) << nul_name->text;

    auto named = gogh::gogh_source_url("Tokyo Night");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->scheme, "https");
    EXPECT_EQ(named->host, gogh::RAW_FILE_HOST);
    EXPECT_EQ(named->path, "/Gogh-Co/Gogh/master/themes/Tokyo%20Night.yml");

    auto link = gogh::gogh_source_url("http://Example.COM/dir/x.yml?a=b");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->scheme, "http");
    EXPECT_EQ(link->host, "example.com");
    EXPECT_EQ(link->path, "/dir/x.yml");
    EXPECT_EQ(link->query, "a=b");
}

}  // namespace
