/*
 * Turns colour text into Rgba values and back, builds the built-in themes from a fixed table, and
 * reads, imports and deletes the JSON theme files of one directory. Loading starts from the
 * built-ins. Each readable file, in byte order of file names, then replaces any file theme of the
 * same name already in the set, while a file named like a built-in gets a suffix instead.
 * ThemeCache wraps loading with stat stamps of the directory and its ".json" entries, so an
 * unchanged directory is not read again. Import writes to a slug-named file that is free or holds
 * the same name, and deletion removes every file holding that name.
 */
#include "core/theme.hpp"

#include "core/theme_json.hpp"

#include "core/gogh.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace theme {

namespace {

using Json = nlohmann::ordered_json;

// Shared by theme files over the cap and by import texts over the cap, so both report the same
// text.
constexpr std::string_view TOO_LARGE = "Datei ist größer als 1 MiB";

// Each row gives name, background, foreground, cursor and 16 palette colours. Every string must
// parse, or the first call of builtin_themes aborts. The first row is also the fallback theme.
constexpr BuiltinThemeSpec BUILTIN_SPECS[] = {
    {"Catppuccin Macchiato", "#24273a", "#cad3f5", "#b7bdf8",
     {"#494d64", "#ed8796", "#a6da95", "#eed49f", "#8aadf4", "#f5bde6", "#8bd5ca", "#b8c0e0",
      "#5b6078", "#ee99a0", "#a6da95", "#eed49f", "#8aadf4", "#f5bde6", "#8bd5ca", "#a5adcb"}},
    {"Catppuccin Mocha", "#1e1e2e", "#cdd6f4", "#f5e0dc",
     {"#45475a", "#f38ba8", "#a6e3a1", "#f9e2af", "#89b4fa", "#f5c2e7", "#94e2d5", "#bac2de",
      "#585b70", "#eba0ac", "#a6e3a1", "#f9e2af", "#89b4fa", "#f5c2e7", "#94e2d5", "#a6adc8"}},
    {"Catppuccin Frappé", "#303446", "#c6d0f5", "#f2d5cf",
     {"#51576d", "#e78284", "#a6d189", "#e5c890", "#8caaee", "#f4b8e4", "#81c8be", "#b5bfe2",
      "#626880", "#ea999c", "#a6d189", "#e5c890", "#8caaee", "#f4b8e4", "#81c8be", "#a5adce"}},
    {"Catppuccin Latte", "#eff1f5", "#4c4f69", "#dc8a78",
     {"#5c5f77", "#d20f39", "#40a02b", "#df8e1d", "#1e66f2", "#ea76cb", "#179299", "#acb0be",
      "#6c6f85", "#e64553", "#40a02b", "#df8e1d", "#1e66f2", "#ea76cb", "#179299", "#bcc0cc"}},
    {"Dracula", "#282a36", "#f8f8f2", "#f8f8f2",
     {"#21222c", "#ff5555", "#50fa7b", "#f1fa8c", "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2",
      "#6272a4", "#ff6e6e", "#69ff94", "#ffffa5", "#d6acff", "#ff92df", "#a4ffff", "#ffffff"}},
    {"Tokyo Night", "#1a1b26", "#a9b1d6", "#c0caf5",
     {"#15161e", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6",
      "#414868", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5"}},
    {"Tokyo Night Storm", "#24283b", "#c0caf5", "#c0caf5",
     {"#1d202f", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6",
      "#414868", "#f7768e", "#9ece6a", "#e0af68", "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5"}},
    {"Nord", "#2e3440", "#d8dee9", "#d8dee9",
     {"#3b4252", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#88c0d0", "#e5e9f0",
      "#4c566a", "#bf616a", "#a3be8c", "#ebcb8b", "#81a1c1", "#b48ead", "#8fbcbb", "#eceff4"}},
    {"Gruvbox Dark", "#282828", "#ebdbb2", "#ebdbb2",
     {"#282828", "#cc241d", "#98971a", "#d79921", "#458588", "#b16286", "#689d6a", "#a89984",
      "#928374", "#fb4934", "#b8bb26", "#fabd2f", "#83a598", "#d3869b", "#8ec07c", "#ebdbb2"}},
    {"One Dark Pro", "#282c34", "#abb2bf", "#528bff",
     {"#282c34", "#e06c75", "#98c379", "#e5c07b", "#61afef", "#c678dd", "#56b6c2", "#abb2bf",
      "#5c6370", "#e06c75", "#98c379", "#e5c07b", "#61afef", "#c678dd", "#56b6c2", "#ffffff"}},
    {"Rosé Pine", "#191724", "#e0def4", "#56526e",
     {"#26233a", "#eb6f92", "#31748f", "#f6c177", "#9ccfd8", "#c4a7e7", "#ebbcba", "#e0def4",
      "#6e6a86", "#eb6f92", "#31748f", "#f6c177", "#9ccfd8", "#c4a7e7", "#ebbcba", "#e0def4"}},
    {"Kanagawa", "#1f1f28", "#dcd7ba", "#c8c093",
     {"#090618", "#c34043", "#76946a", "#c0a36e", "#7e9cd8", "#957fb8", "#6a9589", "#c8c093",
      "#727169", "#e82424", "#98bb6c", "#e6c384", "#7fb4ca", "#938aa9", "#7aa89f", "#dcd7ba"}},
    {"Solarized Dark", "#002b36", "#839496", "#93a1a1",
     {"#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
      "#002b36", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"}},
    {"Monokai Pro", "#2d2a2e", "#fcfcfa", "#fcfcfa",
     {"#403e41", "#ff6188", "#a9dc76", "#ffd866", "#fc9867", "#ab9df2", "#78dce8", "#fcfcfa",
      "#727072", "#ff6188", "#a9dc76", "#ffd866", "#fc9867", "#ab9df2", "#78dce8", "#fcfcfa"}},
};

// Prints the message and ends the process. It is reached only through required_color, which is
// given colour strings built into the program.
[[noreturn]] void invariant_failed(const char* message) {
    std::fprintf(stderr, "travena: %s\n", message);
    std::abort();
}

// In this file it is only given constant colour strings: the table and the defaults.
Rgba required_color(std::string_view text, const char* message) {
    auto color = parse_hex_color(text);
    if (!color) invariant_failed(message);
    return *color;
}

// -1 marks a character that is not hex; parse_hex_color then rejects the whole text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Advances the directory listing to the next entry that may be a theme file:
// extension exactly "json" and a regular file once links are followed.
// Entries whose type cannot be read are passed over.
std::optional<fs::path> next_theme_file(fs::directory_iterator& it) {
    const fs::directory_iterator end;
    while (it != end) {
        fs::path path = it->path();
        std::error_code ec;
        // The iterator is advanced before the entry is checked, so every continue and the return
        // leave it on the next entry for the following call.
        it.increment(ec);
        // A listing that fails midway cannot be resumed; what was read counts.
        if (ec) it = end;
        // extension() includes the dot and is case-sensitive. "a.json" passes, while "a.JSON" does
        // not, nor does ".json", whose extension is empty.
        if (path.extension() != ".json") continue;
        std::error_code type_ec;
        // is_regular_file follows symbolic links. An error left in type_ec reads as false and
        // skips the entry.
        if (fs::is_regular_file(path, type_ec)) return path;
    }
    return std::nullopt;
}

// The theme files of a directory in byte order of their file names; an
// unlistable directory has none.
std::vector<fs::path> list_theme_files(const fs::path& dir) {
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return paths;
    while (auto path = next_theme_file(it)) paths.push_back(std::move(*path));
    // Byte order rather than locale order, so "B.json" sorts before "a.json". The order matters
    // because a later file replaces an earlier file theme of the same name.
    std::sort(paths.begin(), paths.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return paths;
}

void remove_theme_by_name(std::vector<Theme>& themes, std::string_view name) {
    std::erase_if(themes, [&](const Theme& t) { return t.name == name; });
}

// A colour key of a theme file: absent gives the default; present (null
// included) must be a string that reads as a colour.
std::expected<Rgba, std::string> file_color(const Json& object, const char* key, Rgba absent) {
    // No "cursor" key gives the default passed in, but "cursor": null fails because null is not a
    // string.
    auto it = object.find(key);
    if (it == object.end()) return absent;
    if (it->is_string()) {
        if (auto color = parse_hex_color(it->get_ref<const std::string&>())) return *color;
    }
    return std::unexpected("ungültige Farbe: " + it->dump());
}

// The theme of one theme file's text, its name as written in the file.
std::expected<Theme, std::string> theme_from_file_text(std::string_view text) {
    // The depth is checked on the raw text before parsing, so deeply nested text is refused
    // without being parsed.
    if (json_too_deep_at(text)) return std::unexpected(std::string(TOO_DEEP));
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::exception& e) {
        // A parse error returns the JSON library's own message as the skip reason.
        return std::unexpected(e.what());
    }
    if (!object.is_object()) return std::unexpected("kein JSON-Objekt");

    Theme theme;
    auto name = object.find("name");
    // The name must be a non-empty string. It is kept as written, without trimming.
    if (name == object.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
        return std::unexpected("name fehlt");
    }
    theme.name = name->get<std::string>();

    auto palette = object.find("palette");
    if (palette == object.end() || !palette->is_array()) return std::unexpected("palette fehlt");
    // More than 16 entries are allowed and only the first 16 are read. With 15 entries the error
    // reads "palette hat nur 15 Farben". Each entry must be a colour string.
    if (palette->size() < 16) return std::unexpected("palette hat nur " + std::to_string(palette->size()) + " Farben");
    for (std::size_t i = 0; i < 16; ++i) {
        const Json& entry = (*palette)[i];
        std::optional<Rgba> color;
        if (entry.is_string()) color = parse_hex_color(entry.get_ref<const std::string&>());
        if (!color) return std::unexpected("ungültige Farbe: " + entry.dump());
        theme.palette[i] = *color;
    }

    // fg is read before cursor because an absent cursor takes the file's fg. Absent fg and bg take
    // the default colours.
    auto fg = file_color(object, "fg", required_color(DEFAULT_FG, "Standardfarbe"));
    if (!fg) return std::unexpected(fg.error());
    auto bg = file_color(object, "bg", required_color(DEFAULT_BG, "Standardfarbe"));
    if (!bg) return std::unexpected(bg.error());
    auto cursor = file_color(object, "cursor", *fg);
    if (!cursor) return std::unexpected(cursor.error());
    theme.fg = *fg;
    theme.bg = *bg;
    theme.cursor = *cursor;
    return theme;
}

// A theme file as the set shows it: a name taken by a built-in gets
// " (eigenes)" until it is free.
std::expected<Theme, std::string> load_theme_file(const fs::path& path) {
    auto text = read_theme_text(path);
    // Read errors and parse errors both become the message under which load_theme_files skips the
    // file.
    if (!text) return std::unexpected(text.error());
    auto theme = theme_from_file_text(*text);
    if (!theme) return theme;
    while (is_builtin_name(theme->name)) theme->name += " (eigenes)";
    theme->path = path;
    return theme;
}

CoreResult<std::string> theme_file_json(const Theme& theme) {
    // ordered_json keeps insertion order, so the keys are written as name, bg, fg, cursor, palette
    // and indented by 2.
    Json object = Json::object();
    object["name"] = theme.name;
    object["bg"] = serialize_color(theme.bg);
    object["fg"] = serialize_color(theme.fg);
    object["cursor"] = serialize_color(theme.cursor);
    Json palette = Json::array();
    for (const Rgba& color : theme.palette) palette.push_back(serialize_color(color));
    object["palette"] = std::move(palette);
    try {
        // dump throws on invalid UTF-8 (for example in the name); that becomes SaveFailed and
        // nothing is written.
        return object.dump(2);
    } catch (const Json::exception& e) {
        return std::unexpected(CoreError::SaveFailed(e.what()));
    }
}

struct ImportTarget {
    fs::path path;
    bool replaces;  // the file exists and holds the theme of this name
};

// The file an imported theme goes to: the slug's file when it is free or holds
// a theme of the same name, else the first free or same-name "<slug>-<n>".
// A file that holds another theme (or no readable theme) is never replaced.
ImportTarget import_target(const fs::path& dir, std::string_view name) {
    const std::string stem = theme_slug(name);
    for (unsigned long n = 1;; ++n) {
        // n starts at 1 and the first candidate has no number, giving "<slug>.json", then
        // "<slug>-2.json", "<slug>-3.json" and so on.
        fs::path candidate = dir / (n == 1 ? stem + ".json" : stem + "-" + std::to_string(n) + ".json");
        struct stat st;
        // Any other failure to look (no such directory, no permission) is
        // left to the write, which then reports it.
        if (::lstat(candidate.c_str(), &st) != 0) return {candidate, false};
        auto existing = load_theme_file(candidate);
        // A candidate that cannot be read, or holds another name, moves the search on to the next
        // number.
        if (existing && existing->name == name) return {candidate, true};
    }
}

}  // namespace

std::optional<Rgba> parse_hex_color(std::string_view text) {
    std::string_view digits = trim_unicode(text);
    if (digits.starts_with('#')) digits.remove_prefix(1);
    if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
    // Alpha stays 255 for six digits, and each pair of digits fills one channel. For example, "
    // #FF8000 " trims to "FF8000" and gives 255, 128, 0 with alpha 255.
    std::uint8_t channels[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int high = hex_value(digits[i]);
        int low = hex_value(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        channels[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

std::string color_to_hex(Rgba color) {
    char buffer[10];
    // An opaque colour is written with six digits, so it reads back equal through parse_hex_color.
    // The buffer of 10 fits "#", 8 digits and the terminator.
    if (color.a == 255) {
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", color.r, color.g, color.b);
    } else {
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x%02x", color.r, color.g, color.b, color.a);
    }
    return buffer;
}

nlohmann::ordered_json serialize_color(Rgba color) { return color_to_hex(color); }

// Every colour goes through required_color, so a malformed table entry aborts rather than giving a
// partial theme. colors[i] fills palette index i.
Theme builtin_theme_from_spec(const BuiltinThemeSpec& spec) {
    constexpr const char* message = "gültige eingebaute Farbe";
    Theme theme;
    theme.name = std::string(spec.name);
    theme.bg = required_color(spec.bg, message);
    theme.fg = required_color(spec.fg, message);
    theme.cursor = required_color(spec.cursor, message);
    for (std::size_t i = 0; i < spec.colors.size(); ++i) theme.palette[i] = required_color(spec.colors[i], message);
    return theme;
}

const std::vector<Theme>& builtin_themes() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe. Later calls return the same vector.
    static const std::vector<Theme> themes = [] {
        std::vector<Theme> list;
        for (const BuiltinThemeSpec& spec : BUILTIN_SPECS) list.push_back(builtin_theme_from_spec(spec));
        return list;
    }();
    return themes;
}

// Always the first table row. The vector cannot be empty because the table has rows.
const Theme& fallback_theme() { return builtin_themes().front(); }

bool is_builtin_name(std::string_view name) {
    // The comparison is exact and case-sensitive, so a name differing from a built-in only in case
    // is not reserved.
    return std::any_of(std::begin(BUILTIN_SPECS), std::end(BUILTIN_SPECS),
                       [&](const BuiltinThemeSpec& spec) { return spec.name == name; });
}

std::expected<std::string, std::string> read_theme_text(const fs::path& path) {
    auto text = read_file(path, MAX_THEME_TEXT_BYTES);
    if (!text) {
        // read_file marks a non-regular file with code 0 and a file over the
        // limit with EFBIG; both have their own short texts here.
        if (text.error().code == 0) return std::unexpected("keine reguläre Datei");
        if (text.error().code == EFBIG) return std::unexpected(std::string(TOO_LARGE));
        return std::unexpected(os_error_text(text.error().code));
    }
    // The whole text must be valid UTF-8 before it is handed to the JSON parser.
    if (!g_utf8_validate_len(text->data(), text->size(), nullptr)) {
        return std::unexpected("stream did not contain valid UTF-8");
    }
    return std::move(*text);
}

LoadedThemes load_theme_files(const fs::path& dir) {
    LoadedThemes result;
    result.set.dir = dir;
    // Built-ins come first. A file theme then removes any earlier theme of its name and goes to
    // the end, so for duplicate names the file last in byte order wins.
    result.set.themes = builtin_themes();
    for (const fs::path& path : list_theme_files(dir)) {
        auto theme = load_theme_file(path);
        if (!theme) {
            // A failed file costs only a warning with its path and the reason. The other files
            // still load.
            result.warnings.push_back(LoadWarning::theme_skipped(path, theme.error()));
            continue;
        }
        remove_theme_by_name(result.set.themes, theme->name);
        result.set.themes.push_back(std::move(*theme));
    }
    return result;
}

namespace {

// Seconds and nanoseconds are combined into one count so that times compare with a single number.
std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Takes two stats. The first does not follow links and records the link's own inode and time, so
// replacing a link changes the stamp. The second follows links for the target's identity. If the
// second fails, only the name, the link fields and errno are kept.
ThemeCache::Stamp stamp_of(int dir_fd, const char* name) {
    ThemeCache::Stamp stamp;
    stamp.name = name;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        stamp.link_inode = st.st_ino;
        stamp.link_mtime_ns = nanoseconds(st.st_mtim);
    }
    if (::fstatat(dir_fd, name, &st, 0) != 0) {
        stamp.error = errno;
        return stamp;
    }
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = nanoseconds(st.st_mtim);
    stamp.ctime_ns = nanoseconds(st.st_ctim);
    stamp.mode = st.st_mode;
    return stamp;
}

// The directory itself (empty name) and every entry that may be a theme file,
// in name order. An entry added, removed or renamed also changes the
// directory's own times.
std::vector<ThemeCache::Stamp> stamp_directory(const fs::path& dir) {
    std::vector<ThemeCache::Stamp> stamps;
    // The directory's own stamp goes first with an empty name. The sort starts after it, so it
    // always stays at index 0.
    stamps.push_back(stamp_of(AT_FDCWD, dir.c_str()));
    stamps.back().name.clear();
    DIR* listing = ::opendir(dir.c_str());
    // A directory that cannot be listed is stamped by its own entry alone, including the errno of
    // a failed stat.
    if (!listing) return stamps;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        // The filter uses the name only, excluding ".json" itself. Non-regular files are kept, so
        // a change of file type still changes the stamps through the mode.
        if (name.size() > 5 && name.ends_with(".json")) stamps.push_back(stamp_of(::dirfd(listing), entry->d_name));
    }
    ::closedir(listing);
    // readdir gives no fixed order, so the entries are sorted to let equal directories compare
    // equal.
    std::sort(stamps.begin() + 1, stamps.end(),
              [](const ThemeCache::Stamp& a, const ThemeCache::Stamp& b) { return a.name < b.name; });
    return stamps;
}

// File times come from a coarse clock, so a stamp is relied on only once it is
// older than `settle`.
bool stamps_settled(const std::vector<ThemeCache::Stamp>& stamps, std::chrono::nanoseconds settle) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Uses the wall clock because file times are wall-clock times. With settle 2 s, a file changed
    // 1 s ago keeps the result untrusted, so the next load reads again even when the stamps match.
    const std::int64_t settled_before = nanoseconds(now) - settle.count();
    return std::all_of(stamps.begin(), stamps.end(), [&](const ThemeCache::Stamp& s) {
        return s.mtime_ns < settled_before && s.ctime_ns < settled_before && s.link_mtime_ns < settled_before;
    });
}

}  // namespace

const LoadedThemes& ThemeCache::load(const fs::path& dir) {
    // Stamped before the files are read: a change while they are read then
    // shows at the next call.
    auto stamps = stamp_directory(dir);
    // Reuses the result only when the last read was trusted, for the same directory, and every
    // stamp matches, including the number and names of entries.
    if (trusted_ && dir_ == dir && stamps == stamps_) return loaded_;
    loaded_ = load_theme_files(dir);
    ++reads_;
    dir_ = dir;
    // Trust comes from the stamps taken before this read, so a change made during the read is
    // never hidden behind a trusted result.
    trusted_ = stamps_settled(stamps, settle_);
    stamps_ = std::move(stamps);
    return loaded_;
}

// A linear search in set order, where the first theme with exactly that name wins. An unknown name
// gets the fallback, never an error.
const Theme& theme_by_name(const ThemeSet& set, std::string_view name) {
    for (const Theme& theme : set.themes) {
        if (theme.name == name) return theme;
    }
    return fallback_theme();
}

std::vector<std::string> theme_names(const ThemeSet& set) {
    std::vector<std::string> names;
    for (const Theme& theme : set.themes) {
        // File themes are those with a path. Their names are sorted by bytes, and the built-in
        // names follow from the table whatever the set contains.
        if (theme.path) names.push_back(theme.name);
    }
    std::sort(names.begin(), names.end());
    for (const Theme& theme : builtin_themes()) names.push_back(theme.name);
    return names;
}

std::string theme_slug(std::string_view name) {
    // Byte-wise is enough: every byte of a non-ASCII character is itself
    // non-ASCII, so a character and its run collapse to one "_" either way.
    const std::string lower = utf8_lower(name);
    // For example, "My Theme!" lower-cases to "my theme!" and becomes "my_theme_". An empty name,
    // or one like "***" that becomes "_", falls back to "theme".
    std::string slug;
    bool after_replaced = false;
    for (char c : lower) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) {
            slug += c;
            after_replaced = false;
        } else if (!after_replaced) {
            slug += '_';
            after_replaced = true;
        }
    }
    if (std::all_of(slug.begin(), slug.end(), [](char c) { return c == '_'; })) return "theme";
    return slug;
}

CoreResult<std::string> import_theme(ThemeSet& set, std::string_view text, std::string_view fallback_name) {
    // The size is checked before any parsing, with the same text as an oversized theme file.
    if (text.size() > MAX_THEME_TEXT_BYTES) return std::unexpected(CoreError::ThemeUnreadable(std::string(TOO_LARGE)));
    auto parsed = gogh::parse_gogh_theme(text, fallback_name);
    if (!parsed) return std::unexpected(parsed.error());

    std::string name(trim_unicode(parsed->name));
    // Uses the parsed name trimmed, else the fallback name trimmed. If both are empty, the import
    // fails.
    if (name.empty()) name = std::string(trim_unicode(fallback_name));
    if (name.empty()) return std::unexpected(CoreError::ThemeUnreadable("Name fehlt"));
    // A built-in name is refused here, where loading would add a suffix instead.
    if (is_builtin_name(name)) return std::unexpected(CoreError::ThemeNameReserved(name));

    Theme theme = std::move(*parsed);
    theme.name = name;
    // Serialised before any file is touched, so a serialisation failure leaves the directory and
    // the set unchanged.
    auto bytes = theme_file_json(theme);
    if (!bytes) return std::unexpected(bytes.error());
    // A free name is claimed without replacing, so a file that another
    // instance writes there meanwhile survives; the choice is then made again.
    ImportTarget target;
    for (int attempt = 0;; ++attempt) {
        target = import_target(set.dir, name);
        auto written = target.replaces ? atomic_write(target.path, *bytes) : atomic_write_new(target.path, *bytes);
        if (written) break;
        // Only atomic_write_new failing with EEXIST retries, because a file appeared after the
        // lstat. That allows 17 attempts in all (attempt 0 to 16). Any other failure, or any
        // failure while replacing, ends the import.
        if (target.replaces || written.error().code != EEXIST || attempt == 16) {
            return std::unexpected(CoreError::SaveFailed(written.error().description));
        }
    }
    theme.path = std::move(target.path);
    // The imported theme replaces any theme of the same name in the set and goes to the end.
    remove_theme_by_name(set.themes, name);
    set.themes.push_back(std::move(theme));
    return name;
}

CoreResult<void> delete_theme(ThemeSet& set, std::string_view name) {
    if (is_builtin_name(name)) return std::unexpected(CoreError::ThemeNameReserved(std::string(name)));
    auto found = std::find_if(set.themes.begin(), set.themes.end(), [&](const Theme& t) { return t.name == name; });
    if (found == set.themes.end()) return std::unexpected(CoreError::ThemeNotFound(std::string(name)));

    // Starts with the set's own file, then adds each other file whose theme, once loaded and given
    // any suffix, has that name.
    std::vector<fs::path> files;
    if (found->path) files.push_back(*found->path);
    for (const fs::path& path : list_theme_files(set.dir)) {
        if (std::find(files.begin(), files.end(), path) != files.end()) continue;
        auto theme = load_theme_file(path);
        if (theme && theme->name == name) files.push_back(path);
    }
    for (const fs::path& path : files) {
        // A file already gone counts as removed. The first other failure stops the loop, leaving
        // the earlier files deleted and the set unchanged.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(CoreError::SaveFailed(os_error_text(errno)));
        }
    }
    remove_theme_by_name(set.themes, name);
    return {};
}

}  // namespace theme
