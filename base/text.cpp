/*
 * Decodes UTF-8 by hand for trimming and bidirectional isolation, leaves case mapping to GLib, and
 * checks number syntax and JSON nesting with plain scans that build nothing. decode_at is the
 * shared decoder: it reads the length from the lead byte and guards only against running past the
 * end of the text.
 */
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <glib.h>

#include <charconv>
#include <cmath>
#include <memory>

// Lists the White_Space code points one by one and covers U+2000 to U+200A, the run of typographic
// spaces, with a range.
bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Decodes one code point of valid UTF-8 at `pos`; returns its byte length.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
    auto b = static_cast<unsigned char>(s[pos]);
    // The length comes from the lead byte alone: 0xC3 gives 2 and 0xE2 gives 3. A sequence cut off
    // by the end of the text is read as one byte.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (pos + len > s.size()) len = 1;
    // For the bytes C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    out = c;
    return len;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

std::string glib_convert(std::string_view text, gchar* (*fn)(const gchar*, gssize)) {
    // Invalid UTF-8 is returned unchanged instead of being passed to GLib; a null result from the
    // conversion is handled the same way.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    std::unique_ptr<gchar, decltype(&g_free)> out(fn(text.data(), static_cast<gssize>(text.size())), g_free);
    return out ? std::string(out.get()) : std::string(text);
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t c;
        std::size_t len = decode_at(s, start, c);
        if (!is_unicode_space(c)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Steps back over continuation bytes to the lead byte of the last code point, never going
        // below start, and then tests that code point.
        std::size_t begin = end - 1;
        while (begin > start && is_continuation(static_cast<unsigned char>(s[begin]))) --begin;
        char32_t c;
        decode_at(s, begin, c);
        if (!is_unicode_space(c)) break;
        end = begin;
    }
    return s.substr(start, end - start);
}

std::string utf8_lower(std::string_view text) { return glib_convert(text, g_utf8_strdown); }
std::string utf8_upper(std::string_view text) { return glib_convert(text, g_utf8_strup); }

std::string bidi_isolate(std::string_view text) {
    constexpr std::string_view left_to_right_mark = "\u200E";
    constexpr std::string_view first_strong_isolate = "\u2068";
    constexpr std::string_view pop_isolate = "\u2069";
    if (text.empty()) return {};
    std::string out;
    // Each kept character is at most 4 bytes, so this covers the kept text; the 16 spare bytes
    // hold the marks, and any further closing isolates simply grow the string.
    out.reserve(std::min(text.size(), 4 * kMaxIsolatedChars) + 16);
    out += left_to_right_mark;
    out += first_strong_isolate;
    std::size_t open = 0;
    std::size_t chars = 0;
    // chars counts every code point read, including dropped PDIs and replaced separators. The
    // check runs before decoding, so exactly kMaxIsolatedChars are taken, and the ellipsis appears
    // only when more text remains.
    for (std::size_t i = 0; i < text.size(); ++chars) {
        if (chars == kMaxIsolatedChars) {
            for (; open > 0; --open) out += pop_isolate;
            out += "…";
            break;
        }
        char32_t c;
        const std::size_t len = decode_at(text, i, c);
        const std::string_view bytes = text.substr(i, len);
        i += len;
        switch (c) {
        case 0x2066: case 0x2067: case 0x2068:  // LRI, RLI, FSI
            ++open;
            break;
        case 0x2069:  // PDI
            // A PDI with nothing open would close the wrapper itself, so it is dropped; a matched
            // PDI is copied and lowers the count.
            if (open == 0) continue;
            --open;
            break;
        case 0x0A: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2029:
            out += ' ';
            continue;
        default: break;
        }
        out += bytes;
    }
    // open is the number of LRI, RLI and FSI not yet matched. For example, a text with two
    // unclosed isolates ends in three PDIs: two for them and one for the wrapper.
    for (; open > 0; --open) out += pop_isolate;
    out += pop_isolate;
    return out;
}

std::string shown_target(std::string_view user, std::string_view host, std::uint16_t port) {
    std::string host_port = bidi_isolate(host) + ":" + std::to_string(port);
    // The port follows the host's closing isolate, so it is laid out in the line's own direction.
    return user.empty() ? host_port : bidi_isolate(user) + "@" + host_port;
}

bool parse_decimal_double(std::string_view s, double& out) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here because from_chars rejects a leading '+', and it is reapplied at
    // the end: "-1.5e3" gives the body "1.5e3" and out -1500.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t mantissa_start = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Needs at least one digit on either side of the point: "5." and ".5" pass, while "." alone
    // fails.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t exp = i + 1;
        if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
        std::size_t exp_digits = exp;
        while (exp < s.size() && s[exp] >= '0' && s[exp] <= '9') ++exp;
        // An exponent marker without digits, as in "1e" or "1e+", makes the whole text invalid.
        if (exp == exp_digits) return false;
        i = exp;
    }
    if (i != s.size()) return false;
    double value = 0;
    auto body = s.substr(mantissa_start);
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ptr != body.data() + body.size()) return false;
    // An out-of-range text would give a non-finite value that JSON cannot
    // carry back out, so it does not count as a number.
    if (ec != std::errc() || !std::isfinite(value)) return false;
    out = negative ? -value : value;
    return true;
}

std::optional<std::size_t> json_too_deep_at(std::string_view text, std::size_t max_depth) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    static constexpr auto structural = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : {'"', '[', '{', ']', '}'}) table[c] = true;
        return table;
    }();
    std::size_t depth = 0;
    for (const char* p = begin; p < end; ++p) {
        if (!structural[static_cast<unsigned char>(*p)]) continue;
        switch (*p) {
        case '"': {
            // Strings make up most of a configuration file, so they are
            // skipped quote to quote: a quote ends the string unless an odd
            // run of backslashes stands before it.
            const char* q = p + 1;
            while (true) {
                q = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
                // An unclosed string ends the scan with no depth fault.
                if (!q) return std::nullopt;
                std::size_t backslashes = 0;
                // Counts the backslashes directly before the quote, stopping at the opening quote.
                // In "a\\" the two backslashes escape each other and the quote ends the string; in
                // "a\" the quote is escaped.
                for (const char* b = q; b > p + 1 && b[-1] == '\\'; --b) ++backslashes;
                if (backslashes % 2 == 0) break;
                ++q;
            }
            p = q;
            break;
        }
        case '[':
        case '{':
            // With max_depth 2, "[[[" returns offset 2, the third bracket.
            if (++depth > max_depth) return static_cast<std::size_t>(p - begin);
            break;
        case ']':
        case '}':
            // Unmatched closers never take the depth below zero, so "]][[" still reaches depth 2.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return std::nullopt;
}
