#pragma once
// Loading a colour theme from the web: the dialog that asks for a Gogh name or
// an https URL, and the download (GIO first, curl as the fallback) whose text
// goes to the theme import.

#include "ui/app/state.hpp"
#include "ui/compat/dialog.hpp"

#include <adwaita.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace prefs::design {

inline constexpr std::size_t MAX_DOWNLOAD_BYTES = 1048576;
// The limit of each path: the race against the GIO read, and curl's own.
inline constexpr unsigned DOWNLOAD_TIMEOUT_SECONDS = 15;

// Why one path of the download gave no text. Unsupported: GIO cannot open the
// address at all (no gvfs for https), so its message says nothing about the
// server.
struct FetchFailure {
    enum class Kind : std::uint8_t { Unsupported, TooLarge, Other };
    Kind kind = Kind::Other;
    std::string text;
};
using FetchResult = std::expected<std::string, FetchFailure>;
using FetchDone = std::function<void(FetchResult)>;
// The text, or the reason shown after "Download fehlgeschlagen: ".
using DownloadDone = std::function<void(std::expected<std::string, std::string>)>;

// Each of these calls `done` exactly once, on the main context, unless the
// cancellable is cancelled first: then never, and nothing of the transfer is
// kept (curl is ended).
// The first path: the URI read through GIO in chunks, at most 1 MiB, UTF-8.
void check_downloaded_bytes(const std::string& url, GCancellable* cancellable, FetchDone done);
// The second path: curl, its output read as it comes and cut off after 1 MiB.
void fetch_with_curl(const std::string& url, GCancellable* cancellable, FetchDone done);
// Both paths: GIO raced against the time limit, then curl when GIO failed
// other than by size.
void download_text(const std::string& url, GCancellable* cancellable, DownloadDone done);
// A short German reason for one of curl's exit statuses.
std::string curl_failure_text(int exit_status);

// The part of the URL's last path segment before its first "."; may be empty.
std::string theme_name_from_url(std::string_view last_segment);

// The "clicked" handler of the design page's "theme-import-url" button.
void on_theme_url_clicked(GtkButton* button, const app::StatePtr& state);
// Builds and presents the dialog; `origin` is the widget whose window gets
// the import's toast. Closing the dialog cancels its download.
TravenaDialog* show_theme_url_dialog(GtkWindow* parent, const app::StatePtr& state, GtkWidget* origin);

}  // namespace prefs::design
