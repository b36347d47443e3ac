/*
 * Turns Gogh theme texts into a theme::Theme, and theme names or links into download URLs.
 * parse_gogh_theme first checks for valid UTF-8. It then fills a Slots record either from JSON
 * (read_json) or line by line (read_lines, read_line), and complete turns the slots into a Theme
 * with defaults for whatever is missing. gogh_source_url either runs a typed URL through parse_url
 * and rewrite_page_link, or appends a percent-encoded theme name to the parsed source_location
 * base. Bad input comes back as a ThemeUnreadable error, while a broken built-in constant stops
 * the process through invariant_failed.
 */
#include "core/gogh.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <glib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace gogh {

namespace {

using Json = nlohmann::ordered_json;
using theme::Rgba;

// Fills every palette entry that the text leaves unset in complete.
constexpr std::string_view FALLBACK_PALETTE_COLOR = "#888888";

// Reached only when a built-in constant fails to parse, which no input can cause; the process
// stops rather than carry on with a broken default.
[[noreturn]] void invariant_failed(const char* message) {
    std::fprintf(stderr, "travena: %s\n", message);
    std::abort();
}

CoreError unreadable(std::string text) { return CoreError::ThemeUnreadable(std::move(text)); }

// Collects what the text names before defaults are applied; an empty optional means the text gave
// nothing usable for that slot. The palette index is the colour number minus one.
struct Slots {
    std::optional<std::string> name;
    std::optional<Rgba> bg;
    std::optional<Rgba> fg;
    std::optional<Rgba> cursor;
    std::array<std::optional<Rgba>, 16> palette;

    // complete rejects a text with no colour at all, even when it has a name.
    bool any_color() const {
        if (bg || fg || cursor) return true;
        for (const auto& color : palette) {
            if (color) return true;
        }
        return false;
    }
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A 1-based palette number as the collection writes it (color_01,
// color_+1); nothing for anything else.
std::optional<std::size_t> palette_number(std::string_view digits) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        // Checked after every digit, so a long run of digits stops at once instead of overflowing.
        // Leading zeros pass, so color_0016 gives 16, while color_17 and color_00 give nothing.
        if (value > 16) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return value;
}

void append_utf8(std::string& out, gunichar c) {
    // A \U escape carries up to eight hex digits, so values beyond Unicode or in the surrogate
    // range become U+FFFD rather than invalid UTF-8.
    if (!g_unichar_validate(c)) c = 0xFFFD;
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

// Reads `count` hexadecimal digits at `pos` as one code point.
std::optional<gunichar> hex_code_point(std::string_view text, std::size_t pos, std::size_t count) {
    // Too few digits before the end of the line yield nothing, and the caller then keeps the
    // escape literally.
    if (pos + count > text.size()) return std::nullopt;
    gunichar value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!is_hex_digit(c)) return std::nullopt;
        value = value * 16 + static_cast<gunichar>(g_ascii_xdigit_value(c));
    }
    return value;
}

// A double-quoted value after its opening quote: backslash escapes of YAML
// (and the shell's \$ and \`), up to the closing quote or the end of the line.
std::string unquote_double(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') break;
        // A backslash as the very last character is kept as it is.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char escape = text[++i];
        switch (escape) {
        case '\\': case '"': case '\'': case '/': case '$': case '`': out += escape; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': case 'u': case 'U': {
            // Example: \x41 reads two digits and appends "A"; i then skips past the digits, so the
            // loop resumes after them.
            std::size_t count = escape == 'x' ? 2 : escape == 'u' ? 4 : 8;
            if (auto code = hex_code_point(text, i + 1, count)) {
                append_utf8(out, *code);
                i += count;
            } else {
                out += '\\';
                out += escape;
            }
            break;
        }
        // Unknown escapes such as \q stay in the output with their backslash.
        default:
            out += '\\';
            out += escape;
        }
    }
    return out;
}

// A single-quoted value after its opening quote: two apostrophes stand for
// one; the value ends at the lone closing quote or the end of the line.
std::string unquote_single(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            break;
        }
        out += text[i];
    }
    return out;
}

// The theme name of a line-form value. Quoted values are unquoted as YAML
// does, so an apostrophe inside the name survives; whatever follows the
// closing quote (a comment) is dropped, and so is a " #" comment after an
// unquoted value.
std::string name_from_value(std::string_view value) {
    std::string_view trimmed = trim_unicode(value);
    std::string name;
    if (trimmed.starts_with('\'')) {
        name = unquote_single(trimmed.substr(1));
    } else if (trimmed.starts_with('"')) {
        name = unquote_double(trimmed.substr(1));
    } else {
        // In an unquoted value, "#" starts a comment only after a blank: "Night # dark" gives
        // "Night", while "C#Theme" stays whole. The scan starts at index 1, so a leading "#" is
        // kept.
        std::size_t cut = trimmed.size();
        for (std::size_t i = 1; i < trimmed.size(); ++i) {
            if (trimmed[i] == '#' && (trimmed[i - 1] == ' ' || trimmed[i - 1] == '\t')) {
                cut = i;
                break;
            }
        }
        name = std::string(trimmed.substr(0, cut));
    }
    // Trimmed again so that blanks inside the quotes or before the comment do not reach the name.
    return std::string(trim_unicode(name));
}

// The first line that gives a slot a valid colour wins; later lines and unparseable values leave
// the slot alone.
void fill_color(std::optional<Rgba>& slot, std::string_view value) {
    if (!slot) slot = parse_gogh_color(value);
}

void read_line(Slots& slots, std::string_view line) {
    // Shell scripts write "export COLOR_01=...". Stripping the prefix, repeatedly, lets such lines
    // read like YAML lines, and lower-casing the key makes COLOR_01 and color_01 the same.
    line = trim_unicode(line);
    while (line.starts_with("export ")) line.remove_prefix(7);
    line = trim_unicode(line);
    // Splitting at the first "=" or ":" leaves any later ones in the value, so a name such as "a:
    // b" keeps its colon. Lines with neither, blank lines included, are ignored.
    std::size_t separator = line.find_first_of("=:");
    if (separator == std::string_view::npos) return;
    const std::string key = utf8_lower(trim_unicode(line.substr(0, separator)));
    const std::string_view value = line.substr(separator + 1);

    // The first non-empty name wins.
    if (key == "name" || key == "theme_name" || key == "profile_name") {
        if (slots.name) return;
        if (std::string name = name_from_value(value); !name.empty()) slots.name = std::move(name);
    } else if (key == "bg" || key == "background" || key == "background_color") {
        fill_color(slots.bg, value);
    } else if (key == "fg" || key == "foreground" || key == "foreground_color") {
        fill_color(slots.fg, value);
    } else if (key == "cursor" || key == "cursor_color") {
        fill_color(slots.cursor, value);
    } else if (key.starts_with("color_")) {
        // substr(6) drops "color_"; a number outside 1 to 16 is ignored.
        if (auto number = palette_number(std::string_view(key).substr(6))) fill_color(slots.palette[*number - 1], value);
    }
}

void read_lines(Slots& slots, std::string_view text) {
    std::size_t start = 0;
    // The "<=" lets an empty text pass through once. A final line without a newline is read in the
    // npos branch, and the loop then stops.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Lines from CRLF files lose their carriage return before parsing.
        if (line.ends_with('\r')) line.remove_suffix(1);
        read_line(slots, line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// Only string values are taken. JSON colours go through parse_hex_color, not the looser line-form
// parse_gogh_color.
std::optional<Rgba> json_color(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return theme::parse_hex_color(it->get_ref<const std::string&>());
}

CoreResult<void> read_json(Slots& slots, std::string_view text) {
    // Checked on the raw text, so an over-deep text is refused before the parser ever sees it.
    if (json_too_deep_at(text)) return std::unexpected(unreadable(std::string(theme::TOO_DEEP)));
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(unreadable(e.what()));
    }
    if (!object.is_object()) return std::unexpected(unreadable("kein JSON-Objekt"));

    const Json* palette = nullptr;
    // A palette array is used only when it has at least 16 entries, so indexing 0 to 15 below
    // stays in range.
    if (auto it = object.find("palette"); it != object.end() && it->is_array() && it->size() >= 16) palette = &*it;
    for (std::size_t i = 0; i < 16; ++i) {
        char key[16];
        // "%02zu" gives color_01 to color_16. A named key beats the palette array entry at the
        // same index.
        std::snprintf(key, sizeof key, "color_%02zu", i + 1);
        slots.palette[i] = json_color(object, key);
        if (!slots.palette[i] && palette && (*palette)[i].is_string()) {
            slots.palette[i] = theme::parse_hex_color((*palette)[i].get_ref<const std::string&>());
        }
    }
    if (auto it = object.find("name"); it != object.end() && it->is_string()) {
        const std::string& name = it->get_ref<const std::string&>();
        // The name is kept untrimmed, but a blank-only name leaves the fallback name in place.
        if (!trim_unicode(name).empty()) slots.name = name;
    }
    // Unlike the line form, JSON assigns slots outright. "background" is preferred over "bg", and
    // "foreground" over "fg".
    slots.bg = json_color(object, "background");
    if (!slots.bg) slots.bg = json_color(object, "bg");
    slots.fg = json_color(object, "foreground");
    if (!slots.fg) slots.fg = json_color(object, "fg");
    slots.cursor = json_color(object, "cursor");
    return {};
}

Rgba default_color(std::string_view text) {
    auto color = theme::parse_hex_color(text);
    if (!color) invariant_failed("Standardfarbe");
    return *color;
}

CoreResult<theme::Theme> complete(Slots&& slots, std::string_view fallback_name) {
    // Fails when neither JSON nor the lines yielded a single colour.
    if (!slots.any_color()) return std::unexpected(unreadable("keine Farben gefunden"));
    theme::Theme result;
    result.name = slots.name ? std::move(*slots.name) : std::string(fallback_name);
    // fg is settled first because the cursor falls back to it.
    result.fg = slots.fg.value_or(default_color(theme::DEFAULT_FG));
    result.bg = slots.bg.value_or(default_color(theme::DEFAULT_BG));
    result.cursor = slots.cursor.value_or(result.fg);
    const Rgba grey = default_color(FALLBACK_PALETTE_COLOR);
    for (std::size_t i = 0; i < 16; ++i) result.palette[i] = slots.palette[i].value_or(grey);
    return result;
}

// ---- URLs ----

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Example: a space (0x20) becomes "%20". Going through unsigned char makes bytes above 0x7F encode
// as two digits rather than index with a negative value.
void append_percent(std::string& out, char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

// Everything outside the unreserved characters is encoded, "%", "?" and "#"
// included, so a name can only ever be one path segment.
std::string percent_encode_segment(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Example: "Solarized Dark" becomes "Solarized%20Dark".
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

// Bytes that must not appear raw in a URL handed on to a downloader; the
// parser leaves some of them (quotes, angle brackets) in place.
std::string encode_unsafe(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // "%" is left alone, so escapes already in the URL survive unchanged.
        bool unsafe = byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                      c == '}';
        if (unsafe) {
            append_percent(out, c);
        } else {
            out += c;
        }
    }
    return out;
}

// Lets the unique_ptr drop the GUri reference on every return path of parse_url.
struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

struct ParsedUrl {
    std::string scheme;
    std::string userinfo;  // empty when absent
    std::string host;
    bool ipv6 = false;
    int port = -1;  // -1 when absent or the scheme's default
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string serialize() const {
        std::string out = scheme + "://";
        if (!userinfo.empty()) out += userinfo + "@";
        out += ipv6 ? "[" + host + "]" : host;
        if (port >= 0) out += ":" + std::to_string(port);
        out += path;
        if (query) out += "?" + *query;
        if (fragment) out += "#" + *fragment;
        return out;
    }

    SourceUrl source_url() const { return {serialize(), scheme, host, path, query.value_or("")}; }
};

// GLib's URI parser splits and checks the syntax; the host is then held to
// what a downloader can resolve, and the result is written in one normal form.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    // The parser reads a C string; a NUL would silently cut the URL short.
    if (text.find('\0') != std::string_view::npos) return std::unexpected("NUL in URL");
    const std::string owned(text);
    GError* error = nullptr;
    // G_URI_FLAGS_ENCODED keeps percent escapes as written instead of decoding them. That is why
    // the parts below are only re-encoded for unsafe bytes.
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    ParsedUrl url;
    // The callers admit only "http://" and "https://" in lower case.
    url.scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    // A missing or empty host is refused.
    if (!host || !*host) return std::unexpected("empty host");
    url.host = host;
    // A colon in the host marks an IPv6 literal, and serialize puts the brackets back around it.
    url.ipv6 = url.host.find(':') != std::string::npos;
    for (char& c : url.host) {
        // Every host byte is checked and lower-cased in the same pass. "Example.ORG" becomes
        // "example.org", while a host containing "%" or "@" is refused.
        bool allowed = url.ipv6 ? (is_hex_digit(c) || c == ':' || c == '.')
                                : (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_');
        if (!allowed) return std::unexpected("invalid host");
        c = g_ascii_tolower(c);
    }
    if (const char* userinfo = g_uri_get_userinfo(uri.get())) url.userinfo = encode_unsafe(userinfo);
    // GLib reports -1 when no port is given.
    url.port = g_uri_get_port(uri.get());
    if ((url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80)) url.port = -1;
    url.path = encode_unsafe(g_uri_get_path(uri.get()));
    // An empty path becomes "/", matching the guarantee in SourceUrl.
    if (url.path.empty()) url.path = "/";
    if (const char* query = g_uri_get_query(uri.get())) url.query = encode_unsafe(query);
    if (const char* fragment = g_uri_get_fragment(uri.get())) url.fragment = encode_unsafe(fragment);
    return url;
}

// Example: "/a/b" gives "a" and "b"; "/" gives one empty segment, and a trailing slash gives an
// empty last one.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.starts_with('/')) path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

// A page link of the code host (https://<code host>/owner/repo/blob/ref/file)
// names the same file as https://<raw host>/owner/repo/ref/file. Only that
// exact shape is rewritten; a look-alike host or a "/blob/" elsewhere in the
// URL is left alone.
void rewrite_page_link(ParsedUrl& url) {
    if (url.scheme != "https" || url.host != CODE_HOST || !url.userinfo.empty() || url.port != -1) return;
    auto segments = split_path(url.path);
    // Example: "/o/r/blob/main/x.yml" is rewritten to "/o/r/main/x.yml" on the raw host; query and
    // fragment stay as they were.
    if (segments.size() < 5 || segments[2] != "blob") return;
    // An empty owner, repo, ref or first file segment, as in "//", leaves the URL alone.
    if (segments[0].empty() || segments[1].empty() || segments[3].empty() || segments[4].empty()) return;
    std::string path;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i == 2) continue;
        path += "/";
        path += segments[i];
    }
    url.host = std::string(RAW_FILE_HOST);
    url.path = std::move(path);
}

const ParsedUrl& source_location() {
    // Parsed once, on first use. The path must end in "/" and carry no query or fragment, because
    // gogh_source_url appends the file name straight to it.
    static const ParsedUrl base = [] {
        auto parsed = parse_url(SOURCE_LOCATION);
        if (!parsed) invariant_failed("Basis-URL");
        if (!parsed->path.ends_with('/') || parsed->query || parsed->fragment) invariant_failed("Basis-URL hat Pfad");
        return *parsed;
    }();
    return base;
}

}  // namespace

std::optional<Rgba> parse_gogh_color(std::string_view value) {
    // Leading quotes of any number and kind are skipped, so '#aabbcc' and "#aabbcc" read alike.
    std::string_view rest = trim_unicode(value);
    while (rest.starts_with('"') || rest.starts_with('\'')) rest.remove_prefix(1);
    if (rest.starts_with('#')) rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 8 && is_hex_digit(rest[digits])) ++digits;
    if (digits < 6) return std::nullopt;
    return theme::parse_hex_color(rest.substr(0, digits == 8 ? 8 : 6));
}

CoreResult<theme::Theme> parse_gogh_theme(std::string_view text, std::string_view fallback_name) {
    // Names end up in JSON and in labels, both of which need valid UTF-8.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return std::unexpected(unreadable("stream did not contain valid UTF-8"));
    }
    std::string_view trimmed = trim_unicode(text);
    // A blank file is refused before either reader runs.
    if (trimmed.empty()) return std::unexpected(unreadable("leere Datei"));
    Slots slots;
    // A leading "{" after trimming is the only sign of JSON. A JSON syntax error is returned as
    // is, not retried as lines.
    if (trimmed.starts_with('{')) {
        if (auto read = read_json(slots, trimmed); !read) return std::unexpected(read.error());
    } else {
        read_lines(slots, trimmed);
    }
    return complete(std::move(slots), fallback_name);
}

CoreResult<SourceUrl> gogh_source_url(std::string_view input) {
    const std::string trimmed(trim_unicode(input));
    if (trimmed.empty()) return std::unexpected(unreadable("Name oder URL fehlt"));

    if (trimmed.find("://") != std::string::npos) {
        if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
            return std::unexpected(unreadable("nur http(s)-URLs sind erlaubt: " + trimmed));
        }
        auto url = parse_url(trimmed);
        if (!url) return std::unexpected(unreadable(url.error() + ": " + trimmed));
        if (url->host.empty()) return std::unexpected(unreadable("URL ohne Host: " + trimmed));
        rewrite_page_link(*url);
        return url->source_url();
    }

    // Names that could step out of the collection directory are refused. Everything else is
    // percent-encoded into a single path segment.
    if (trimmed.find('/') != std::string::npos || trimmed.find('\\') != std::string::npos ||
        trimmed.find("..") != std::string::npos) {
        return std::unexpected(unreadable("ungültiger Theme-Name: " + trimmed));
    }
    // A copy of the base, so the shared static stays untouched.
    ParsedUrl url = source_location();
    // Example: "Dracula" becomes the base path plus "Dracula.yml".
    url.path += percent_encode_segment(trimmed) + ".yml";
    return url.source_url();
}

}  // namespace gogh
