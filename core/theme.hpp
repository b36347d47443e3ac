#pragma once
// Terminal colour schemes: the colour value and its text form, the built-in
// themes, and the user's theme files (one JSON file per theme in the themes
// directory), read afresh into a ThemeSet whenever a caller needs them.

#include "core/error.hpp"
#include "core/store/load_warning.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace theme {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    bool operator==(const Rgba&) const = default;
};

struct Theme {
    std::string name;
    std::optional<std::filesystem::path> path;  // none exactly for built-ins
    Rgba bg;
    Rgba fg;
    Rgba cursor;
    std::array<Rgba, 16> palette{};

    bool operator==(const Theme&) const = default;
};

// One row of the built-in table; colour k becomes palette index k - 1.
struct BuiltinThemeSpec {
    std::string_view name;
    std::string_view bg;
    std::string_view fg;
    std::string_view cursor;
    std::array<std::string_view, 16> colors;
};

struct ThemeSet {
    std::filesystem::path dir;  // new theme files are written here
    std::vector<Theme> themes;  // the built-ins in table order, then the file themes
};

inline constexpr std::string_view FALLBACK_THEME_NAME = "Catppuccin Macchiato";
inline constexpr std::string_view DEFAULT_BG = "#24273a";
inline constexpr std::string_view DEFAULT_FG = "#cad3f5";
// Theme files and imported theme texts are read whole, so their size is capped.
inline constexpr std::size_t MAX_THEME_TEXT_BYTES = 1024 * 1024;
// Why a theme text nested deeper than any theme needs is refused.
inline constexpr std::string_view TOO_DEEP = "JSON zu tief verschachtelt";

// Accepts "#rrggbb" and "#rrggbbaa", upper- or lower-case, with or without the
// "#", surrounded by white space; nothing else.
std::optional<Rgba> parse_hex_color(std::string_view text);
// "#rrggbb", or "#rrggbbaa" when the alpha is not ff.
std::string color_to_hex(Rgba color);

Theme builtin_theme_from_spec(const BuiltinThemeSpec& spec);
// Built on first use, shared for the rest of the process.
const std::vector<Theme>& builtin_themes();
const Theme& fallback_theme();
bool is_builtin_name(std::string_view name);

// The whole content of a theme file or an imported theme text: only a regular
// file, at most MAX_THEME_TEXT_BYTES, valid UTF-8. The error is the message text.
std::expected<std::string, std::string> read_theme_text(const std::filesystem::path& path);

struct LoadedThemes {
    ThemeSet set;
    std::vector<LoadWarning> warnings;  // one ThemeSkipped per file left out
};

// Never fails as a whole: a missing directory gives the built-ins alone, and a
// file that is no valid theme is skipped with a warning.
LoadedThemes load_theme_files(const std::filesystem::path& dir);

// The loaded themes of one directory, kept between calls and read again only
// when the directory or one of its theme files changed: its listing, and for
// each theme file (and the directory itself) the inode, size, modification
// and change time with nanoseconds. So the result is always what
// load_theme_files would give at that moment, while a settings change does
// not re-read every file. Not thread-safe; one owner (the interface thread).
class ThemeCache {
public:
    // Stamps younger than `settle` are not relied on (see load).
    explicit ThemeCache(std::chrono::nanoseconds settle = std::chrono::seconds(2)) : settle_(settle) {}

    // A file rewritten within the file system's timestamp granularity can keep
    // its stamp, so while any stamp is younger than `settle` the next call
    // reads the files again.
    const LoadedThemes& load(const std::filesystem::path& dir);
    // How often load has read the files.
    std::size_t reads() const { return reads_; }

    // Identity of one directory entry as stat sees it, following links, plus
    // the link itself; `error` is the errno when stat failed.
    struct Stamp {
        std::string name;
        int error = 0;
        std::uint64_t device = 0, inode = 0, link_inode = 0;
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0, ctime_ns = 0, link_mtime_ns = 0;
        unsigned mode = 0;
        bool operator==(const Stamp&) const = default;
    };

private:
    std::chrono::nanoseconds settle_;
    std::size_t reads_ = 0;
    std::optional<std::filesystem::path> dir_;
    std::vector<Stamp> stamps_;
    bool trusted_ = false;
    LoadedThemes loaded_;
};

// The theme of that exact name, else the fallback theme.
const Theme& theme_by_name(const ThemeSet& set, std::string_view name);

// File themes' names in byte order, then the built-in names in table order.
std::vector<std::string> theme_names(const ThemeSet& set);

// The file name stem for a theme name: lower-cased, every run of characters
// other than ASCII letters, digits and "-" replaced by one "_"; "theme" when
// nothing else is left.
std::string theme_slug(std::string_view name);

// Parses a theme text (theme JSON or Gogh text), writes it as a theme file and
// adds it to the set; returns the stored name. A file of the same stem that
// holds a theme of another name is kept: the theme goes to "<stem>-2.json",
// "<stem>-3.json", … instead. On failure nothing is written and the set is
// unchanged.
CoreResult<std::string> import_theme(ThemeSet& set, std::string_view text, std::string_view fallback_name);

// Removes every theme file of the set's directory whose theme has this name
// (not only the one in the set, so an older copy cannot bring it back), then
// the theme from the set.
CoreResult<void> delete_theme(ThemeSet& set, std::string_view name);

}  // namespace theme
