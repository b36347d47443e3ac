#pragma once
// Unicode helpers for the lenient readers and the editing rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Removes Unicode white space at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);
// Full Unicode case mapping of valid UTF-8 (ß becomes SS in upper case).
std::string utf8_lower(std::string_view text);
std::string utf8_upper(std::string_view text);
// Reads a decimal floating-point number: optional sign, digits with an optional
// decimal point, optional exponent; nothing else (no inf, nan or hex, and no
// text whose value overflows a double).
bool parse_decimal_double(std::string_view text, double& out);

// JSON texts nested deeper than this are refused before they are parsed: the
// parser descends once per level, so a deep enough document (a few hundred
// kilobytes of "[") would exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The byte offset of the first "[" or "{" outside a string that opens a level
// deeper than `max_depth`; none when the text stays within it. Other faults
// are left to the parser, which reports them.
std::optional<std::size_t> json_too_deep_at(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
