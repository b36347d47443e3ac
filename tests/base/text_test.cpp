#include "base/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Catches brackets inside strings counted as nesting (an escaped quote or an escaped backslash ending the
// string early or late), closers that drive the depth below zero, and an off-by-one at the limit.
TEST(JsonDepth, FirstTooDeepOpener) {
    const std::tuple<std::string, std::size_t, std::optional<std::size_t>> cases[] = {
        {"{}", 1, std::nullopt},
        {"[[]]", 1, 1},
        {R"({"a": {"b": 1}})", 1, 6},
        {R"(["[[[[", "{{{"])", 1, std::nullopt},
        {R"(["\"[[", [1]])", 1, 9},
        {R"(["\\", [1]])", 1, 7},
        {R"(["\\\"[", 2])", 1, std::nullopt},
        {"]]][[", 1, 4},
        {"[] [] []", 1, std::nullopt},
        {nested(64), 64, std::nullopt},
        {nested(65), 64, 64},
        {"\"[[[", 0, std::nullopt},
        {R"(["a\\\\", [[1]]])", 2, 11},
        {R"(["[[[)", 1, std::nullopt},
    };
    for (const auto& [text, max, expected] : cases) EXPECT_EQ(json_too_deep_at(text, max), expected) << text;
}

// Catches a scan that recurses or allocates per level: a document far deeper than any stack must be judged.
TEST(JsonDepth, VeryDeepDocument) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "{\"a\":";
    text += "1" + std::string(200000, '}');
    EXPECT_EQ(json_too_deep_at(text), 64u * 5);
}

// Catches a name that gets out of its isolation: a PDI of its own that
// would close it early, isolates it opens and never closes (the wrapper's
// PDI would close those instead), or a paragraph separator, after which no
// isolation holds; a missing left-to-right mark ahead of it; and an empty
// text that would gain marks of its own.
TEST(BidiIsolate, KeepsTheTextInOneIsolate) {
    const std::pair<std::string, std::string> cases[] = {
        {"web", "\u200E\u2068web\u2069"},
        {"", ""},
        {"\u202Eweb", "\u200E\u2068\u202Eweb\u2069"},
        {"w\u2069\u202E", "\u200E\u2068w\u202E\u2069"},
        {"\u2069\u2069", "\u200E\u2068\u2069"},
        {"\u2067a", "\u200E\u2068\u2067a\u2069\u2069"},
        {"\u2066\u2068a\u2069", "\u200E\u2068\u2066\u2068a\u2069\u2069\u2069"},
        {"\u2066a\u2069b\u2069", "\u200E\u2068\u2066a\u2069b\u2069"},
        {"a\nb\rc\u2029d\u0085e\u001Cf", "\u200E\u2068a b c d e f\u2069"},
        {"\u05E9\u05E8\u05EA", "\u200E\u2068\u05E9\u05E8\u05EA\u2069"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(bidi_isolate(text), expected) << text;
}

// Catches a shown name that is not cut (a megabyte name widened the
// deletion question and the toast), a cut off by one at the limit, one that
// counts bytes or splits a character, and a cut that leaves the name's own
// isolates open or puts the ellipsis outside the name's isolate.
TEST(BidiIsolate, CutsLongTextsAtTheLimit) {
    const std::size_t n = kMaxIsolatedChars;
    auto repeat = [](std::string_view unit, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += unit;
        return out;
    };
    const std::string wrap = "\u200E\u2068", close = "\u2069";
    const std::pair<std::string, std::string> cases[] = {
        {repeat("W", n - 1), wrap + repeat("W", n - 1) + close},
        {repeat("W", n), wrap + repeat("W", n) + close},
        {repeat("W", n + 1), wrap + repeat("W", n) + "…" + close},
        {repeat("W", 1'000'000), wrap + repeat("W", n) + "…" + close},
        {repeat("ش", n), wrap + repeat("ش", n) + close},
        {repeat("ش", n + 1), wrap + repeat("ش", n) + "…" + close},
        {repeat("😀", n + 1), wrap + repeat("😀", n) + "…" + close},
        {"\u2067" + repeat("ش", n), wrap + "\u2067" + repeat("ش", n - 1) + "\u2069…" + close},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(bidi_isolate(text), expected) << text.size() << " bytes";
}

}  // namespace
