#pragma once
// Colour schemes brought from elsewhere: Gogh YAML files, the older Gogh shell
// scripts and JSON theme texts become a Theme; a Gogh theme name or a link
// typed by the user becomes the download URL.

#include "core/error.hpp"
#include "core/theme.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace gogh {

// The hosts are our choice; the collection path, the ".yml" ending and the
// page-link rewriting are fixed by the collection's layout.
inline constexpr std::string_view CODE_HOST = "github.com";
inline constexpr std::string_view RAW_FILE_HOST = "raw.githubusercontent.com";
inline constexpr std::string_view SOURCE_LOCATION = "https://raw.githubusercontent.com/Gogh-Co/Gogh/master/themes/";

// A parsed http(s) URL; `text` is its serialised form, the others its parts
// (host lower-cased, path and query still percent-encoded).
struct SourceUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::string path;  // "/" at least
    std::string query;
};

// The text is theme JSON when it begins with "{" (after trimming), otherwise
// lines of "key: value" or "key=value". The result has no path; the fallback
// name is used unchanged when the text names no theme.
CoreResult<theme::Theme> parse_gogh_theme(std::string_view text, std::string_view fallback_name);

// The colour of a line-form value: quotes and "#" skipped, then 6 to 8
// hexadecimal digits, anything after them ignored.
std::optional<theme::Rgba> parse_gogh_color(std::string_view value);

// A Gogh theme name gives its file in the collection; an http(s) URL is
// checked and a page link of the code host becomes its raw-file link.
CoreResult<SourceUrl> gogh_source_url(std::string_view input);

}  // namespace gogh
