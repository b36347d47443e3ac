/*
 * Tests reading and writing of the settings model. Input JSON is read leniently: bad or
 * out-of-range values are clamped or fall back to their defaults, and a non-object document gives
 * all defaults. Written files must match a golden fixture byte for byte, with unknown keys kept
 * after the known ones. The lenient number reader, cursor shape parsing and the constant-time
 * string comparison are also checked directly.
 */
#include "core/model/settings.hpp"
#include "core/model/settings_json.hpp"
#include "core/store/records_json.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using json = nlohmann::ordered_json;

namespace {

// json::parse throws on malformed text, so every test input here must be valid JSON; only the
// values inside may be unusable.
Settings read(const std::string& text) { return model::settings_from_json(json::parse(text)); }

// Catches a missing, renamed, reordered or mis-defaulted key in the written file.
TEST(Settings, DefaultsSerialiseToTheGoldenFile) {
    // to_pretty_json returns a checkable result, so it is asserted before the dereference below.
    auto text = store::to_pretty_json(model::settings_serialize(model::settings_default()));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, fixture("store/default_settings.json"));
    // Both an empty object and a non-object document give exactly the defaults.
    EXPECT_EQ(read("{}"), model::settings_default());
    EXPECT_EQ(model::settings_from_json(json::array()), model::settings_default());
}

// Catches unknown keys that are lost, reordered or changed on the way through.
TEST(Settings, UnknownKeysSurviveAfterKnownOnesInByteOrder) {
    // Only font_size is a known key, so the two other keys land in extras.
    Settings s = read(R"({"zeta": {"list": [1, "two", null]}, "Alpha": 3, "font_size": 14})");
    ASSERT_EQ(s.extras.size(), 2u);
    json out = model::settings_serialize(s);
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    // 58 keys means 56 known keys plus the 2 extras. The extras come out in byte order rather than
    // input order: "Alpha" starts with an upper-case letter, which sorts before "zeta".
    ASSERT_EQ(keys.size(), 58u);
    EXPECT_EQ(keys[55], "show_statusbar");
    EXPECT_EQ(keys[56], "Alpha");
    EXPECT_EQ(keys[57], "zeta");
    EXPECT_EQ(out["zeta"], json::parse(R"({"list": [1, "two", null]})"));
    // Reading the written output again must give settings equal to the first read, extras
    // included.
    EXPECT_EQ(model::settings_from_json(out), s);
}

// Catches unknown values that change on the way through their kept text form: key order inside them,
// number forms, escapes.
TEST(Settings, UnknownValuesKeepTheirExactForm) {
    // ordered_json keeps insertion order, so "z" stays before "a" in the expected text; any
    // resorting of the unknown value would show up as a text difference.
    json doc = model::settings_serialize(model::settings_default());
    doc["nested"] = json::parse(R"({"z": 1, "a": {"y": [0.1, 1e300, -0.0, 18446744073709551615,
        -9223372036854775808, 2.5e-8]}, "s": "tab\t\u00e9 \ud83d\ude00 \"q\" \\"})");
    auto expected = store::to_pretty_json(doc);
    ASSERT_TRUE(expected);
    // Read then written again, the document must match the directly written one byte for byte,
    // including the extreme integers, -0.0 and the escapes.
    auto written = store::to_pretty_json(model::settings_serialize(model::settings_from_json(doc)));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, *expected);
}

// Catches each step of the lenient number rule (sign, fraction, text, clamp, bool).
TEST(Settings, U32Lenient) {
    // The default font_size is 12. Numbers are truncated (14.9 gives 14) and clamped to
    // 4294967295. A negative number keeps the default, but negative text clamps to 0. Text may
    // carry a sign, an exponent ("1e3" gives 1000) and Unicode spaces around it. Booleans give 1
    // or 0. Empty text, a lone "+", null and arrays keep the default.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {R"("14")", 14}, {R"("  14  ")", 14}, {R"("+14")", 14}, {"14.9", 14}, {R"("14.9")", 14},
        {"-3", 12},      {R"("-3")", 0},      {"1e12", 4294967295u},        {"true", 1},
        {"false", 0},    {R"("abc")", 12},    {"null", 12},                 {"[]", 12},
        {"4294967296", 4294967295u},          {R"("99999999999")", 4294967295u},
        {R"("1e3")", 1000}, {R"("")", 12},    {R"("+")", 12},               {R"("\u00a014\u3000")", 14},
        {"0", 0},
    };
    for (const auto& [value, want] : cases) {
        Settings s = read(std::string(R"({"font_size": )") + value + "}");
        EXPECT_EQ(s.font_size, want) << value;
    }
    // With no value at all, the given fallback is returned unchanged.
    EXPECT_EQ(read_u32_lenient(nullptr, 7), 7u);
}

// Catches switch texts read with the wrong case, language or fallback.
TEST(Settings, BoolLenient) {
    // Empty text, null, 0 and 0.0 count as false rather than unusable. Only unrecognised text and
    // non-scalar values keep the default. Matching ignores case and surrounding spaces ("  Ja ").
    const std::pair<const char*, bool> cases[] = {
        {R"("  Ja ")", true}, {R"("ON")", true}, {"2", true}, {R"("1")", true}, {R"("yes")", true},
        {R"("")", false}, {R"("NEIN")", false}, {"0", false}, {"null", false}, {"0.0", false},
        {R"("off")", false},
        // Unusable values keep the default, which is true for cursor_blink.
        {R"("vielleicht")", true}, {"[]", true}, {"{}", true},
    };
    for (const auto& [value, want] : cases) {
        Settings s = read(std::string(R"({"cursor_blink": )") + value + "}");
        EXPECT_EQ(s.cursor_blink, want) << value;
    }
}

// Catches decimal-comma acceptance, missing clamps, or a clamp on line_height.
TEST(Settings, FloatsAndClamps) {
    // The default line_height is 1.2. A decimal comma, infinity and an overflowing exponent all
    // fall back to it, while 3 is kept because line_height has no clamp.
    EXPECT_DOUBLE_EQ(read(R"({"line_height": "1.5"})").line_height, 1.5);
    EXPECT_DOUBLE_EQ(read(R"({"line_height": "1,5"})").line_height, 1.2);
    EXPECT_DOUBLE_EQ(read(R"({"line_height": 3})").line_height, 3.0);
    EXPECT_DOUBLE_EQ(read(R"({"line_height": "inf"})").line_height, 1.2);
    EXPECT_DOUBLE_EQ(read(R"({"line_height": "1e999"})").line_height, 1.2);
    // cell_width is clamped to 0.8..1.5, background_opacity from below at 0.3, and
    // inactive_pane_dim from above at 1.0; text with spaces around it is still accepted.
    EXPECT_DOUBLE_EQ(read(R"({"cell_width": 2})").cell_width, 1.5);
    EXPECT_DOUBLE_EQ(read(R"({"cell_width": 0.1})").cell_width, 0.8);
    EXPECT_DOUBLE_EQ(read(R"({"background_opacity": 0.1})").background_opacity, 0.3);
    EXPECT_DOUBLE_EQ(read(R"({"inactive_pane_dim": 1.2})").inactive_pane_dim, 1.0);
    EXPECT_DOUBLE_EQ(read(R"({"inactive_pane_dim": " 0.6 "})").inactive_pane_dim, 0.6);
}

// Catches restricted keys that accept values outside their set or fall back wrongly.
TEST(Settings, RestrictedKeys) {
    // The older ctrl_arrow_tab_navigation switch, when false, sets "Deaktiviert", but only if
    // tab_arrow_modifier is missing or empty.
    EXPECT_EQ(read(R"({"ctrl_arrow_tab_navigation": false})").tab_arrow_modifier, "Deaktiviert");
    EXPECT_EQ(read(R"({})").tab_arrow_modifier, "Ctrl");
    EXPECT_EQ(read(R"({"tab_arrow_modifier": "", "ctrl_arrow_tab_navigation": "nein"})").tab_arrow_modifier,
              "Deaktiviert");
    // The same text can be valid for one key and not another: "Alt+Shift" falls back to "Ctrl" for
    // tabs but is kept for splits.
    EXPECT_EQ(read(R"({"tab_arrow_modifier": "Alt+Shift"})").tab_arrow_modifier, "Ctrl");
    EXPECT_EQ(read(R"({"tab_arrow_modifier": "Ctrl+Shift"})").tab_arrow_modifier, "Ctrl+Shift");
    EXPECT_EQ(read(R"({"split_arrow_modifier": "Alt+Shift"})").split_arrow_modifier, "Alt+Shift");
    EXPECT_EQ(read(R"({"split_arrow_modifier": ""})").split_arrow_modifier, "Shift");
    // new_tab_shortcut_action is matched case-sensitively, so "Split_H" falls back to "tab".
    EXPECT_EQ(read(R"({"new_tab_shortcut_action": "Split_H"})").new_tab_shortcut_action, "tab");
    EXPECT_EQ(read(R"({"new_tab_shortcut_action": "split_v"})").new_tab_shortcut_action, "split_v");
    // A colour must be "#" plus six hex digits; the letter case is kept, and anything else becomes
    // empty.
    EXPECT_EQ(read(R"({"pane_focus_color": "#AbCdEf"})").pane_focus_color, "#AbCdEf");
    EXPECT_EQ(read(R"({"pane_focus_color": "#abc"})").pane_focus_color, "");
    EXPECT_EQ(read(R"({"pane_focus_color": "abcdef"})").pane_focus_color, "");
    // font_weight is lower-cased but not trimmed, and a number is not accepted.
    EXPECT_EQ(read(R"({"font_weight": "SemiBold"})").font_weight, "semibold");
    EXPECT_EQ(read(R"({"font_weight": " bold"})").font_weight, "regular");
    EXPECT_EQ(read(R"({"font_weight": 700})").font_weight, "regular");
    // shortcut_add_pane falls back to "Ctrl+Shift+T" only when it collides with copy_shortcut.
    EXPECT_EQ(read(R"({"shortcut_add_pane": "Ctrl+Shift+C", "copy_shortcut": "Ctrl+Shift+C"})").shortcut_add_pane,
              "Ctrl+Shift+T");
    EXPECT_EQ(read(R"({"shortcut_add_pane": "Ctrl+Shift+C", "copy_shortcut": "Ctrl+Shift+X"})").shortcut_add_pane,
              "Ctrl+Shift+C");
    EXPECT_EQ(read(R"({"theme_name": 5})").theme_name, "Catppuccin Macchiato");
    EXPECT_EQ(read(R"({"font_family": ""})").font_family, "");
    // Non-string entries are dropped, while duplicates and spaces are kept as they are.
    EXPECT_EQ(read(R"({"collapsed_folders": ["A", 1, "A", " B"]})").collapsed_folders,
              (std::vector<std::string>{"A", "A", " B"}));
    EXPECT_EQ(read(R"({"startup_password": "geheim"})").startup_password, std::string_view("geheim"));
}

// Catches shape names read case-sensitively or untrimmed, and a wrong written form.
TEST(Settings, CursorShape) {
    // Shape names are trimmed and matched without regard to case. An unknown name or a number
    // gives BLOCK, and the written form is upper case.
    EXPECT_EQ(read(R"({"cursor_shape": " ibeam "})").cursor_shape, CursorShape::IBEAM);
    EXPECT_EQ(read(R"({"cursor_shape": "bar"})").cursor_shape, CursorShape::BLOCK);
    EXPECT_EQ(read(R"({"cursor_shape": 2})").cursor_shape, CursorShape::BLOCK);
    Settings s;
    s.cursor_shape = CursorShape::IBEAM;
    EXPECT_EQ(model::settings_serialize(s)["cursor_shape"], "IBEAM");
    EXPECT_EQ(model::parse_cursor_shape("underline"), CursorShape::UNDERLINE);
    EXPECT_EQ(model::parse_cursor_shape("msdos"), CursorShape::MSDOS);
}

// Catches an equality check that stops early or ignores a length difference.
TEST(Settings, ConstantTimeEquality) {
    // Two empty strings compare equal, a length difference alone gives false, and a difference in
    // the very last of 1000 bytes is still found.
    EXPECT_TRUE(constant_time_str_eq("", ""));
    EXPECT_FALSE(constant_time_str_eq("abc", "abcd"));
    EXPECT_TRUE(constant_time_str_eq("passwort123", "passwort123"));
    EXPECT_FALSE(constant_time_str_eq("passwort123", "passwort124"));
    std::string long_a(1000, 'x'), long_b(1000, 'x');
    long_b[999] = 'y';
    EXPECT_FALSE(constant_time_str_eq(long_a, long_b));
}

}  // namespace
