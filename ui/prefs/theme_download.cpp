#include "ui/prefs/theme_download.hpp"

#include "ui/dialogs/closing.hpp"
#include "ui/dialogs/dialog_state.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/gobj.hpp"
#include "ui/gtypes.hpp"
#include "ui/prefs/theme_import.hpp"

#include "core/error.hpp"
#include "core/gogh.hpp"
#include "core/messages.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

using prefs::design::DownloadDone;
using prefs::design::FetchDone;
using prefs::design::FetchFailure;
using prefs::design::FetchResult;
using prefs::design::MAX_DOWNLOAD_BYTES;

namespace {

constexpr gsize CHUNK_BYTES = 65536;
constexpr std::string_view TOO_LARGE = "Datei ist größer als 1 MiB";
constexpr std::string_view NOT_UTF8 = "Antwort ist kein UTF-8-Text";
constexpr std::string_view TIMED_OUT = "Zeitüberschreitung";

bool cancelled(GCancellable* cancellable) { return cancellable && g_cancellable_is_cancelled(cancellable); }

FetchFailure other(std::string text) { return {FetchFailure::Kind::Other, std::move(text)}; }
FetchFailure too_large() { return {FetchFailure::Kind::TooLarge, std::string(TOO_LARGE)}; }

FetchResult checked_text(std::string bytes) {
    if (!g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::unexpected(other(std::string(NOT_UTF8)));
    return bytes;
}

// Reads a stream chunk by chunk into `data` until its end or the limit.
struct ChunkReader {
    gobj::Ref<GInputStream> stream;
    gobj::Ref<GCancellable> cancellable;
    std::string data;
    // Called once with the whole content, a failure, or not at all after a
    // cancel.
    std::function<void(FetchResult)> finish;
};

void read_next(const std::shared_ptr<ChunkReader>& reader) {
    auto cb = [reader](GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw);
        gobj::ErrorPtr error(raw);
        if (cancelled(reader->cancellable.get())) {
            if (bytes) g_bytes_unref(bytes);
            return;
        }
        if (!bytes) {
            reader->finish(std::unexpected(other(error ? error->message : "Lesefehler")));
            return;
        }
        gsize size = 0;
        const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (size == 0) {
            g_bytes_unref(bytes);
            reader->finish(checked_text(std::move(reader->data)));
            return;
        }
        // Exactly 1 MiB is allowed; one byte more ends the transfer.
        if (reader->data.size() + size > MAX_DOWNLOAD_BYTES) {
            g_bytes_unref(bytes);
            reader->finish(std::unexpected(too_large()));
            return;
        }
        reader->data.append(chunk, size);
        g_bytes_unref(bytes);
        read_next(reader);
    };
    const auto ready = gobj::async_once(std::move(cb));
    g_input_stream_read_bytes_async(reader->stream.get(), CHUNK_BYTES, G_PRIORITY_DEFAULT, reader->cancellable.get(),
                                    ready.callback, ready.data);
}

// A running curl, ended when the last reference to it goes, so a cancel or
// a cut-off never leaves it running.
struct CurlProcess {
    gobj::Ref<GSubprocess> process;
    ~CurlProcess() {
        if (process) g_subprocess_force_exit(process.get());
    }
};

}  // namespace

std::string prefs::design::curl_failure_text(int status) {
    switch (status) {
    case 1: return "nur https wird unterstützt";  // a redirect to another protocol, with --proto-redir
    case 5: return "Proxy nicht gefunden";
    case 6: return "Rechner nicht gefunden";
    case 7: return "Verbindung fehlgeschlagen";
    case 16:
    case 92: return "HTTP/2-Fehler";
    case 18: return "Übertragung unvollständig";
    case 22: return "Server meldet einen Fehler";
    case 23: return "Schreibfehler";
    case 28: return std::string(TIMED_OUT);
    case 35: return "TLS-Verbindung fehlgeschlagen";
    case 47: return "zu viele Weiterleitungen";
    case 52: return "leere Antwort vom Server";
    case 55: return "Fehler beim Senden";
    case 56: return "Fehler beim Empfangen";
    case 60: return "Zertifikat nicht vertrauenswürdig";
    case 63: return std::string(TOO_LARGE);
    default: return "curl-Fehler " + std::to_string(status);
    }
}

void prefs::design::check_downloaded_bytes(const std::string& url, GCancellable* cancellable, FetchDone done) {
    auto file = gobj::Ref<GFile>::adopt(g_file_new_for_uri(url.c_str()));
    auto held = gobj::Ref<GCancellable>::share(cancellable);
    auto cb = [held, done = std::move(done)](GObject* source, GAsyncResult* result) mutable {
        GError* raw = nullptr;
        GFileInputStream* stream = g_file_read_finish(G_FILE(source), result, &raw);
        gobj::ErrorPtr error(raw);
        auto owned = gobj::Ref<GInputStream>::adopt(G_INPUT_STREAM(stream));
        if (cancelled(held.get())) return;
        if (!owned) {
            const bool unsupported = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
            FetchFailure failure{unsupported ? FetchFailure::Kind::Unsupported : FetchFailure::Kind::Other,
                                 error ? error->message : "Lesefehler"};
            done(std::unexpected(std::move(failure)));
            return;
        }
        auto reader = std::make_shared<ChunkReader>();
        reader->stream = std::move(owned);
        reader->cancellable = held;
        reader->finish = std::move(done);
        read_next(reader);
    };
    const auto ready = gobj::async_once(std::move(cb));
    g_file_read_async(file.get(), G_PRIORITY_DEFAULT, cancellable, ready.callback, ready.data);
}

void prefs::design::fetch_with_curl(const std::string& url, GCancellable* cancellable, FetchDone done) {
    const std::string max_time = std::to_string(prefs::design::DOWNLOAD_TIMEOUT_SECONDS);
    const std::string max_size = std::to_string(MAX_DOWNLOAD_BYTES);
    // An argument vector, never a shell; "--" keeps a URL from being read as
    // an option. --max-filesize only helps when the server announces a
    // length (curl 7.88), so the output is also cut off while it is read.
    const char* argv[] = {"curl",   "-fsSL",         "--max-time", max_time.c_str(), "--proto",
                          "=https", "--proto-redir", "=https",     "--max-filesize", max_size.c_str(),
                          "--",     url.c_str(),     nullptr};
    GError* raw = nullptr;
    // Without a stdin flag the child's standard input is the null device.
    GSubprocess* started = g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &raw);
    gobj::ErrorPtr error(raw);
    auto curl = std::make_shared<CurlProcess>();
    curl->process = gobj::Ref<GSubprocess>::adopt(started);
    if (!started) {
        // Reported on the main context like every other outcome.
        auto held = gobj::Ref<GCancellable>::share(cancellable);
        gobj::idle_add([held, done = std::move(done)] {
            if (!cancelled(held.get())) done(std::unexpected(other("curl konnte nicht gestartet werden")));
            return false;
        });
        return;
    }
    auto reader = std::make_shared<ChunkReader>();
    reader->stream = gobj::Ref<GInputStream>::share(g_subprocess_get_stdout_pipe(started));
    reader->cancellable = gobj::Ref<GCancellable>::share(cancellable);
    reader->finish = [curl, held = reader->cancellable, done = std::move(done)](FetchResult output) mutable {
        if (!output) {
            // A cut-off or a read failure: the reader goes after this and
            // takes curl with it, which ends it, since nothing more of it is
            // wanted.
            done(std::move(output));
            return;
        }
        auto wait = [curl, held, text = std::move(*output), done = std::move(done)](GObject* source,
                                                                                    GAsyncResult* result) mutable {
            GError* raw_wait = nullptr;
            const bool waited = g_subprocess_wait_finish(G_SUBPROCESS(source), result, &raw_wait);
            gobj::ErrorPtr wait_error(raw_wait);
            if (cancelled(held.get())) return;
            GSubprocess* p = curl->process.get();
            if (!waited || !g_subprocess_get_if_exited(p)) {
                done(std::unexpected(other("curl wurde abgebrochen")));
                return;
            }
            const int status = g_subprocess_get_exit_status(p);
            if (status != 0) {
                FetchFailure failure{status == 63 ? FetchFailure::Kind::TooLarge : FetchFailure::Kind::Other,
                                     prefs::design::curl_failure_text(status)};
                done(std::unexpected(std::move(failure)));
                return;
            }
            done(std::move(text));
        };
        const auto ready = gobj::async_once(std::move(wait));
        g_subprocess_wait_async(curl->process.get(), held.get(), ready.callback, ready.data);
    };
    read_next(reader);
}

namespace {

// One download through both paths; the timer and the GIO read race, and the
// first to finish drops the other.
struct Download {
    std::string url;
    gobj::Ref<GCancellable> outer;
    gobj::Ref<GCancellable> first_path;
    gobj::Source timer;
    bool first_done = false;
    DownloadDone done;
};

void second_path(const std::shared_ptr<Download>& d, FetchFailure first) {
    prefs::design::fetch_with_curl(d->url, d->outer.get(), [d, first = std::move(first)](FetchResult result) {
        if (result) {
            d->done(std::move(*result));
            return;
        }
        // GIO's "not supported" only says that it never tried: then the
        // reason of the path that did try is the one worth reading.
        if (first.kind == FetchFailure::Kind::Unsupported) {
            d->done(std::unexpected(result.error().text));
            return;
        }
        d->done(std::unexpected(first.text));
    });
}

}  // namespace

void prefs::design::download_text(const std::string& url, GCancellable* cancellable, DownloadDone done) {
    auto d = std::make_shared<Download>();
    d->url = url;
    d->outer =
        cancellable ? gobj::Ref<GCancellable>::share(cancellable) : gobj::Ref<GCancellable>::adopt(g_cancellable_new());
    d->first_path = gobj::Ref<GCancellable>::adopt(g_cancellable_new());
    d->done = std::move(done);
    if (g_cancellable_is_cancelled(d->outer.get())) return;
    // A cancel of the whole download also drops the first path's pending read.
    gobj::connect_object(d->outer.get(), "cancelled", G_OBJECT(d->first_path.get()),
                         [first = d->first_path.get()](GCancellable*) { g_cancellable_cancel(first); });

    std::weak_ptr<Download> weak = d;
    d->timer = gobj::timeout_seconds(prefs::design::DOWNLOAD_TIMEOUT_SECONDS, [weak] {
        auto d = weak.lock();
        if (!d || d->first_done) return false;
        d->first_done = true;
        g_cancellable_cancel(d->first_path.get());
        if (!g_cancellable_is_cancelled(d->outer.get())) second_path(d, other(std::string(TIMED_OUT)));
        return false;
    });
    prefs::design::check_downloaded_bytes(url, d->first_path.get(), [d](FetchResult result) {
        if (d->first_done) return;
        d->first_done = true;
        d->timer.reset();
        if (result) {
            d->done(std::move(*result));
            return;
        }
        if (result.error().kind == FetchFailure::Kind::TooLarge) {
            d->done(std::unexpected(result.error().text));
            return;
        }
        second_path(d, std::move(result.error()));
    });
}

std::string prefs::design::theme_name_from_url(std::string_view last_segment) {
    return std::string(last_segment.substr(0, last_segment.find('.')));
}

namespace {

// The widgets of the dialog that a download changes.
struct UrlDialogParts {
    dialogs::DialogRecord base;
    gobj::WeakRef<GtkSpinner> spinner;
    gobj::WeakRef<GtkButton> ok;
    // The design page's button the dialog was opened from.
    gobj::WeakRef<GtkWidget> origin;
    std::shared_ptr<bool> busy = std::make_shared<bool>(false);
};

// What the dialog's handlers share.
struct UrlDialog {
    UrlDialogParts parts;
    gobj::WeakRef<AdwEntryRow> entry;
    // The running download's; cancelled when the dialog closes.
    gobj::Ref<GCancellable> cancellable;
};

// What a running download holds until it finishes. A transfer that ends
// after its dialog went (the cancel comes with "closed", which a dialog
// destroyed some other way never emits) finds the widgets gone and drops
// its result.
struct DownloadTask {
    std::string url;
    std::string fallback_name;
    UrlDialogParts parts;
};

void finish_download(const DownloadTask& task, std::expected<std::string, std::string> result) {
    *task.parts.busy = false;
    auto open = task.parts.base.open(task.parts.spinner, task.parts.ok);
    if (!open) return;
    const auto& [shared, spinner, ok] = *open;
    const auto& error = shared.error;
    const auto& dialog = shared.dialog;
    if (!compat::dialog_is_open(dialog.get())) return;
    gtk_widget_set_sensitive(GTK_WIDGET(ok.get()), TRUE);
    gtk_spinner_stop(spinner.get());
    gtk_widget_set_visible(GTK_WIDGET(spinner.get()), FALSE);
    if (!result) {
        dialogs::show_error_label(error.get(), msg_download_failed(result.error()));
        return;
    }
    // The button may be gone with a rebuilt page; the toast then goes to
    // the main window.
    auto origin = task.parts.origin.lock();
    if (prefs::design::import_and_report(origin.get(), task.parts.base.app, *result, task.fallback_name)) {
        dialogs::close_dialog(GTK_WINDOW(dialog.get()));
        return;
    }
    dialogs::show_error_label(error.get(), "Das Theme konnte nicht übernommen werden.");
}

void download_theme_task(DownloadTask task, GCancellable* cancellable) {
    const std::string url = task.url;
    prefs::design::download_text(url, cancellable,
                                 [task = std::move(task)](std::expected<std::string, std::string> result) {
                                     finish_download(task, std::move(result));
                                 });
}

void on_theme_url_load(const std::shared_ptr<UrlDialog>& s) {
    auto open = s->parts.base.open(s->entry, s->parts.spinner, s->parts.ok);
    if (!open) {
        g_message("Theme-Download: ein Element des Dialogs existiert nicht mehr");
        return;
    }
    const auto& [shared, entry, spinner, ok] = *open;
    const auto& error = shared.error;
    if (*s->parts.busy) return;
    dialogs::clear_error_label(error.get());

    std::string input = gtk_editable_get_text(GTK_EDITABLE(entry.get()));
    const auto begin = input.find_first_not_of(" \t\r\n\f\v");
    input = begin == std::string::npos ? std::string()
                                       : input.substr(begin, input.find_last_not_of(" \t\r\n\f\v") - begin + 1);
    if (input.empty()) {
        dialogs::show_error_label(error.get(), msg_theme_unreadable("Name oder URL fehlt"));
        return;
    }
    auto url = gogh::gogh_source_url(input);
    if (!url) {
        dialogs::show_error_label(error.get(), core_error_display(url.error()));
        return;
    }
    // The builder also admits http; a theme loaded in clear could be changed
    // on the way.
    if (url->scheme != "https") {
        dialogs::show_error_label(error.get(), msg_download_failed("nur https wird unterstützt"));
        return;
    }
    const std::string_view path = url->path;
    std::string fallback = prefs::design::theme_name_from_url(path.substr(path.rfind('/') + 1));
    if (fallback.empty()) fallback = std::string(prefs::design::default_import_name());

    *s->parts.busy = true;
    gtk_widget_set_sensitive(GTK_WIDGET(ok.get()), FALSE);
    gtk_widget_set_visible(GTK_WIDGET(spinner.get()), TRUE);
    gtk_spinner_start(spinner.get());

    s->cancellable = gobj::Ref<GCancellable>::adopt(g_cancellable_new());
    DownloadTask task{.url = url->text, .fallback_name = std::move(fallback), .parts = s->parts};
    download_theme_task(std::move(task), s->cancellable.get());
}

}  // namespace

TravenaDialog* prefs::design::show_theme_url_dialog(GtkWindow* parent, const app::StatePtr& state, GtkWidget* origin) {
    GtkWidget* page = adw_preferences_page_new();
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(group),
                                          "Gogh-Name (z. B. tokyo-night), GitHub-Link oder direkte URL zu einer "
                                          "Theme-Datei.");
    GtkWidget* entry = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(entry), "Name oder URL");
    gtk_widget_set_name(entry, "theme-url");
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_visible(spinner, FALSE);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), entry);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), spinner);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
    GtkLabel* error = dialogs::error_label("theme-url-error");
    dialogs::DialogFrame frame = dialogs::dialog_frame("Theme aus dem Web laden", "Laden", page, 420, error);

    auto s = std::make_shared<UrlDialog>();
    s->parts.base = dialogs::DialogRecord::of(state, parent, frame, error);
    s->parts.spinner.set(GTK_SPINNER(spinner));
    s->parts.ok.set(frame.ok);
    s->parts.origin.set(origin);
    s->entry.set(ADW_ENTRY_ROW(entry));
    dialogs::connect_submit(frame, {ADW_ENTRY_ROW(entry)}, [s] { on_theme_url_load(s); });
    // A download still running when the dialog goes is given up: the user
    // cancelled it, so it must neither change the theme nor toast.
    gobj::connect(frame.dialog, "closed", [s](TravenaDialog*) {
        if (s->cancellable) g_cancellable_cancel(s->cancellable.get());
    });
    compat::dialog_present(GTK_WINDOW(frame.dialog), GTK_WIDGET(parent));
    dialogs::focus_later(entry);
    return frame.dialog;
}

void prefs::design::on_theme_url_clicked(GtkButton* button, const app::StatePtr& state) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
    if (!root || !GTK_IS_WINDOW(root)) return;
    show_theme_url_dialog(GTK_WINDOW(root), state, GTK_WIDGET(button));
}
