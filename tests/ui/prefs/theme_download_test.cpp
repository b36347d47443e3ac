// The web theme download against a real https server on 127.0.0.1 (a
// self-signed certificate made for the run and handed to curl through
// CURL_CA_BUNDLE), through its dialog, with the real curl and GIO.

#include "shell_support.hpp"
#include "theme_support.hpp"

#include "ui/prefs/theme_download.hpp"

#include "base/text.hpp"
#include "core/error.hpp"
#include "core/gogh.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace shell_test;
using theme_test::Recorder;
using theme_test::theme_name;

namespace {

// The server of https_server.py, started once for the suite.
class HttpsServer {
public:
    HttpsServer() {
        const std::string script = std::string(TRAVENA_SOURCE_DIR) + "/tests/ui/prefs/https_server.py";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), dir_.path().c_str(), nullptr};
        GError* raw = nullptr;
        process_ = gobj::Ref<GSubprocess>::adopt(g_subprocess_newv(
            argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &raw));
        gobj::ErrorPtr error(raw);
        if (!process_) return;
        auto in =
            gobj::Ref<GDataInputStream>::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
        gobj::CharPtr line(g_data_input_stream_read_line(in.get(), nullptr, nullptr, nullptr));
        if (line) port_ = std::atoi(line.get());
    }
    ~HttpsServer() {
        if (!process_) return;
        // The server ends when its standard input closes.
        g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
        g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    bool running() const { return port_ > 0; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string http_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::filesystem::path ca_bundle() const { return dir_ / "cert.pem"; }
    bool exists(const char* name) const { return std::filesystem::exists(dir_ / name); }
    // The paths requested so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(dir_ / "requests.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    TempDir dir_;
    gobj::Ref<GSubprocess> process_;
    int port_ = 0;
};

class ThemeDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HttpsServer();
        setenv("CURL_CA_BUNDLE", server_->ca_bundle().c_str(), 1);
        // The server is local; no proxy of the machine may stand between.
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->running()); }
    static HttpsServer* server_;
};
HttpsServer* ThemeDownload::server_ = nullptr;

// The dialog's parts, held beyond the dialog's own life.
struct UrlDialog {
    gobj::WeakRef<TravenaDialog> dialog;
    gobj::Ref<GtkWidget> entry, ok, spinner, cancel;
    gobj::Ref<GtkLabel> error;

    UrlDialog(GtkWindow* parent, const app::StatePtr& state) {
        TravenaDialog* d = prefs::design::show_theme_url_dialog(parent, state, GTK_WIDGET(parent));
        dialog.set(d);
        entry = gobj::Ref<GtkWidget>::share(find_by_name(GTK_WIDGET(d), "theme-url"));
        ok = gobj::Ref<GtkWidget>::share(find_by_name(GTK_WIDGET(d), "dlg-ok"));
        cancel = gobj::Ref<GtkWidget>::share(find_by_name(GTK_WIDGET(d), "dlg-cancel"));
        spinner =
            gobj::Ref<GtkWidget>::share(find_widget(GTK_WIDGET(d), [](GtkWidget* w) { return GTK_IS_SPINNER(w); }));
        error = gobj::Ref<GtkLabel>::share(GTK_LABEL(find_by_name(GTK_WIDGET(d), "theme-url-error")));
    }
    void load(const std::string& text) {
        gtk_editable_set_text(GTK_EDITABLE(entry.get()), text.c_str());
        g_signal_emit_by_name(ok.get(), "clicked");
    }
    // Waits until no download of the dialog runs.
    bool settle() {
        return run_until(
            [this] { return gtk_widget_get_sensitive(ok.get()) && !gtk_widget_get_visible(spinner.get()); });
    }
    std::string shown_error() const {
        return gtk_widget_get_visible(GTK_WIDGET(error.get())) ? gtk_label_get_text(error.get()) : "";
    }
    bool closed() const {
        auto d = dialog.lock();
        return !d || !compat::dialog_is_open(GTK_WINDOW(d.get()));
    }
};

std::string gio_uri(const std::filesystem::path& p) {
    return gobj::take_string(g_filename_to_uri(p.c_str(), nullptr, nullptr));
}

prefs::design::FetchResult fetch_gio(const std::string& uri) {
    std::optional<prefs::design::FetchResult> result;
    prefs::design::check_downloaded_bytes(uri, nullptr, [&](prefs::design::FetchResult r) { result = std::move(r); });
    EXPECT_TRUE(run_until([&] { return result.has_value(); }));
    return result ? std::move(*result) : std::unexpected(prefs::design::FetchFailure{});
}

std::expected<std::string, std::string> download(const std::string& url) {
    std::optional<std::expected<std::string, std::string>> result;
    prefs::design::download_text(url, nullptr,
                                 [&](std::expected<std::string, std::string> r) { result = std::move(r); });
    EXPECT_TRUE(run_until([&] { return result.has_value(); }));
    return result ? std::move(*result) : std::unexpected(std::string("hang"));
}

}  // namespace

// Catches a wrong outcome of the whole road from the dialog to the import:
// what the user reads in the dialog and in the toast, whether the theme
// became active and the dialog closed, and which requests reached the
// server (an http address or a redirect to http must fetch nothing over
// http; a body over 1 MiB must not be imported even though curl 7.88 lets it
// through when no length is announced).
TEST_F(ThemeDownload, WhatTheUserSeesForEachAnswer) {
    struct Case {
        const char* what;
        std::string input;
        std::string want_error;  // the dialog's error label, "" for none
        std::string want_toast;  // "" for none
        std::string want_theme;  // "" for unchanged
        std::vector<std::string> want_requests;
    };
    const auto& s = *server_;
    const std::string invalid_name = "../themes";
    auto invalid = gogh::gogh_source_url(invalid_name);
    ASSERT_FALSE(invalid);
    auto imported = [](const char* name) { return "Theme „" + bidi_isolate(name) + "“ importiert"; };
    const std::vector<Case> cases{
        {"good theme", s.url("/themes/good.yml"), "", imported("Web good"), "Web good", {"/themes/good.yml"}},
        {"exactly 1 MiB", s.url("/exact"), "", imported("Web Exact"), "Web Exact", {"/exact"}},
        {"nameless", s.url("/unnamed/ocean.yml"), "", imported("ocean"), "ocean", {"/unnamed/ocean.yml"}},
        {"nameless, no file name",
         s.url("/unnamed/"),
         "",
         imported("Imported Theme"),
         "Imported Theme",
         {"/unnamed/"}},
        {"404", s.url("/missing"), "Download fehlgeschlagen: Server meldet einen Fehler", "", "", {"/missing"}},
        {"over 1 MiB", s.url("/big"), "Download fehlgeschlagen: Datei ist größer als 1 MiB", "", "", {"/big"}},
        {"redirect to http",
         s.url("/to-http"),
         "Download fehlgeschlagen: nur https wird unterstützt",
         "",
         "",
         {"/to-http"}},
        {"no theme",
         s.url("/page.html"),
         "Das Theme konnte nicht übernommen werden.",
         "Theme konnte nicht gelesen werden: keine Farben gefunden",
         "",
         {"/page.html"}},
        {"http address",
         s.http_url("/themes/good.yml"),
         "Download fehlgeschlagen: nur https wird unterstützt",
         "",
         "",
         {}},
        {"empty", "  \t", "Theme konnte nicht gelesen werden: Name oder URL fehlt", "", "", {}},
        {"invalid name", invalid_name, core_error_display(invalid.error()), "", "", {}},
    };
    HostWindow host;
    auto config = fresh_config();
    auto& state = *config->state;
    Recorder rec(state);
    // One dialog serves the cases until a success closes it, as the user
    // would try again in the same dialog after a failure.
    std::optional<UrlDialog> dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!dialog || dialog->closed()) dialog.emplace(host.window, config->state);
        const std::string before = theme_name(state);
        rec.clear();
        const std::size_t requests_before = server_->requests().size();
        dialog->load(c.input);
        ASSERT_TRUE(dialog->settle());
        EXPECT_EQ(dialog->shown_error(), c.want_error);
        EXPECT_EQ(*rec.messages, c.want_toast.empty() ? std::vector<std::string>{} : std::vector{c.want_toast});
        EXPECT_EQ(theme_name(state), c.want_theme.empty() ? before : c.want_theme);
        auto requests = server_->requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(requests_before), requests.end()),
                  c.want_requests);
        if (!c.want_theme.empty())
            EXPECT_TRUE(run_until([&] { return dialog->closed(); }));
        else
            EXPECT_FALSE(dialog->closed());
    }
    if (!dialog->closed()) gtk_widget_activate(dialog->cancel.get());
    EXPECT_TRUE(run_until([&] { return dialog->closed(); }));
}

// Catches "Abbrechen" during a download that leaves curl running, still
// imports the theme, or keeps the closed dialog alive.
TEST_F(ThemeDownload, CancelMidDownloadEndsCurlAndImportsNothing) {
    HostWindow host;
    auto config = fresh_config();
    auto& state = *config->state;
    Recorder rec(state);
    UrlDialog dialog(host.window, config->state);
    FinalizeWatch finalized(dialog.dialog.lock().get());
    // A dialog closes no sooner than it was mapped; waiting here keeps a
    // slow mapping out of the time the transfer has.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog.dialog.lock().get())); }));
    dialog.load(server_->url("/slow"));
    ASSERT_TRUE(run_until([&] {
        auto r = server_->requests();
        return !r.empty() && r.back() == "/slow";
    }));
    EXPECT_FALSE(gtk_widget_get_sensitive(dialog.ok.get()));
    gtk_widget_activate(dialog.cancel.get());
    ASSERT_TRUE(run_until([&] { return dialog.closed(); }));
    // Had curl gone on, the server would have sent the whole theme before
    // curl's own time limit; it notices the connection going away instead.
    ASSERT_TRUE(run_until([&] { return server_->exists("slow-dropped") || server_->exists("slow-done"); }));
    EXPECT_TRUE(server_->exists("slow-dropped"));
    EXPECT_FALSE(server_->exists("slow-done"));
    // Anything the cancelled download still had pending has run by now.
    run_for(std::chrono::seconds(1));
    EXPECT_TRUE(rec.messages->empty());
    EXPECT_TRUE(rec.events->empty());
    EXPECT_EQ(theme_name(state), std::string(theme::FALLBACK_THEME_NAME));
    EXPECT_TRUE(theme_test::theme_files(state).empty());
    EXPECT_TRUE(run_until([&] { return finalized.finalized(); }));
}

// Catches a second Enter during a download starting another one.
TEST_F(ThemeDownload, EnterTwiceStartsOneDownload) {
    HostWindow host;
    auto config = fresh_config();
    Recorder rec(*config->state);
    UrlDialog dialog(host.window, config->state);
    gtk_editable_set_text(GTK_EDITABLE(dialog.entry.get()), server_->url("/themes/twice.yml").c_str());
    g_signal_emit_by_name(dialog.entry.get(), "entry-activated");
    g_signal_emit_by_name(dialog.entry.get(), "entry-activated");
    ASSERT_TRUE(dialog.settle());
    EXPECT_EQ(theme_name(*config->state), "Web twice");
    auto requests = server_->requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/themes/twice.yml"), 1);
    EXPECT_TRUE(run_until([&] { return dialog.closed(); }));
}

// Catches the GIO path's limits and checks: exactly 1 MiB is taken, one byte
// more is refused as too large, bytes that are no UTF-8 are refused, and an
// https address, which GIO cannot open here, is told apart as unsupported
// (so the text shown is the one of the path that really tried).
TEST_F(ThemeDownload, GioPathLimitsAndChecks) {
    using Kind = prefs::design::FetchFailure::Kind;
    TempDir dir;
    spit(dir / "exact", std::string(prefs::design::MAX_DOWNLOAD_BYTES, 'a'));
    spit(dir / "over", std::string(prefs::design::MAX_DOWNLOAD_BYTES + 1, 'a'));
    spit(dir / "latin1", "Gr\xfcn");
    struct Case {
        std::string uri;
        std::optional<Kind> failure;  // none: the text is the file
        std::string text;
    };
    const std::vector<Case> cases{
        {gio_uri(dir / "exact"), std::nullopt, std::string(prefs::design::MAX_DOWNLOAD_BYTES, 'a')},
        {gio_uri(dir / "over"), Kind::TooLarge, "Datei ist größer als 1 MiB"},
        {gio_uri(dir / "latin1"), Kind::Other, "Antwort ist kein UTF-8-Text"},
        {server_->url("/themes/a.yml"), Kind::Unsupported, "Operation not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = fetch_gio(c.uri);
        if (!c.failure) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.text);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, *c.failure);
        EXPECT_EQ(r.error().text, c.text);
    }
}

// Catches a missing curl reported as GIO's unrelated "not supported", or as
// nothing at all.
TEST_F(ThemeDownload, MissingCurlIsNamed) {
    TempDir empty;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty.path().c_str(), 1);
    auto r = download(server_->url("/themes/a.yml"));
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "curl konnte nicht gestartet werden");
}

// Catches curl's time-out (after its own 15 seconds, too long to wait for
// here) and its refusal of an announced oversize body shown as anything but
// the texts the user is promised.
TEST(ThemeDownloadTexts, CurlStatusesThatHaveFixedTexts) {
    EXPECT_EQ(prefs::design::curl_failure_text(28), "Zeitüberschreitung");
    EXPECT_EQ(prefs::design::curl_failure_text(63), "Datei ist größer als 1 MiB");
    EXPECT_EQ(prefs::design::curl_failure_text(99), "curl-Fehler 99");
}

// Catches a fallback name cut at the wrong dot.
TEST(ThemeDownloadTexts, ThemeNameFromUrl) {
    struct Case {
        const char* segment;
        const char* name;
    };
    const Case cases[] = {
        {"tokyo-night.yml", "tokyo-night"}, {"a.b.yml", "a"}, {"plain", "plain"}, {"", ""}, {".yml", ""}};
    for (const auto& c : cases) EXPECT_EQ(prefs::design::theme_name_from_url(c.segment), c.name) << c.segment;
}
