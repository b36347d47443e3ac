#pragma once
// Unicode helpers for the lenient readers and the editing rules.

#include <cstddef>
#include <cstdint>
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

// A user text (a name, a host) ready to be shown inside a line of our own,
// left-to-right text: wrapped in FSI … PDI, so the bidirectional algorithm
// lays it out as one unit and neither its right-to-left letters nor its
// direction controls (an unclosed U+202E, say) reorder what stands around
// it. A PDI of its own that would close the wrapper early is dropped,
// isolates it leaves open are closed inside it, and a paragraph separator,
// which would end every isolate, becomes a space. A left-to-right mark goes
// first: Pango (1.50) takes a line's direction from its first strong
// character without skipping isolates, U+202E counting as one, so a line
// that starts with a name would otherwise run in the name's direction. A
// text longer than kMaxIsolatedChars characters is cut there and ends in
// "…" inside the isolate. An empty text stays empty. Only for shown text:
// stored, compared and searched texts stay as they are.
std::string bidi_isolate(std::string_view text);

// Dialog headings and bodies, tooltips and toasts wrap or grow with their
// text, so the names set among it are cut: at this length a deletion
// question naming a folder in its heading and another in its body, both of
// wide letters ("W"), is about 380 by 630 pixels, well inside a 1280x1024
// screen. A megabyte name made such a question 54,109 pixels wide and its
// toast widened the window below it.
inline constexpr std::size_t kMaxIsolatedChars = 200;

// A relay's target as shown: "user@host:port", or "host:port" without a
// user, with the user and the host each isolated as above.
std::string shown_target(std::string_view user, std::string_view host, std::uint16_t port);

// JSON texts nested deeper than this are refused before they are parsed: the
// parser descends once per level, so a deep enough document (a few hundred
// kilobytes of "[") would exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The byte offset of the first "[" or "{" outside a string that opens a level
// deeper than `max_depth`; none when the text stays within it. Other faults
// are left to the parser, which reports them.
std::optional<std::size_t> json_too_deep_at(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
