// The JSON export and import behind the folders page: what reaches the file
// and the inventory, what the user is told, and what must not happen (a
// readable or truncated export, a window frozen by a FIFO, a damaged file
// that changes anything).

#include "shell_support.hpp"

#include "ui/prefs/json_exchange.hpp"

#include "core/store/store.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using shell_test::run_until;
namespace fs = std::filesystem;

namespace {

// A button in a shown window: the reporting widget of the toasts. Without a
// preferences window the toasts reach the state's message sinks.
struct Exchange {
    std::unique_ptr<shell_test::Config> config;
    shell_test::HostWindow host;
    GtkWidget* button = gtk_button_new_with_label("Exportieren …");
    std::vector<std::string> messages;
    int inventory_events = 0;

    explicit Exchange(std::unique_ptr<shell_test::Config> c) : config(std::move(c)) {
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(host.window), button);
        app::subscribe_messages(*config->state, [this](const std::string& m) {
            messages.push_back(m);
            return true;
        });
        app::subscribe(*config->state,
                       [this](app::StateEvent e) { inventory_events += e == app::StateEvent::InventoryChanged; });
    }

    static compat::FileDialogResult file(const fs::path& path) {
        return gobj::Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
    }
    void export_to(const fs::path& path) {
        prefs::folders::finish_export(file(path), gobj::WeakRef<GtkWidget>(button), config->state);
    }
    void import_from(const fs::path& path) {
        prefs::folders::finish_import(file(path), gobj::WeakRef<GtkWidget>(button), config->state);
    }
    InventorySnapshot inventory() { return store::snapshot_inventory(*config->state->store.borrow()); }
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// An inventory with every kind of record, legacy plaintext passwords and
// vault references among them.
void fill(Store& store) {
    store.folders = {"Server", "Server/Web", "Server/Web/DB", "Prod"};
    auto with_password = shell_test::relay("11111111", "web1", "Server/Web", "10.0.0.1", 22, "deploy");
    with_password.password = SecretString(std::string_view("klartext"));
    auto with_ref = shell_test::relay("22222222", "R&D <db>", "Server/Web/DB", "db.example", 2222);
    with_ref.password_ref = "0123456789abcdef0123456789abcdef";
    with_ref.key_path = "/root/.ssh/id_ed25519";
    store.connections = {with_password, with_ref, shell_test::relay("33333333", "prod", "Prod", "10.0.0.3", 22)};
    SshUser user;
    user.username = "deploy";
    user.password = SecretString(std::string_view("userpw"));
    user.default_key_path = "/root/.ssh/deploy";
    store.users = {user};
    FolderConfig config;
    config.name = "Server/Web";
    config.user = "root";
    config.password_ref = "fedcba9876543210fedcba9876543210";
    store.folder_configs.emplace("Server/Web", config);
    store.settings.startup_password = std::string_view("start");
}

}  // namespace

// Catches an export or import that loses or alters a record (ids, folders,
// users, folder credentials, plaintext passwords, vault references), or an
// import that does not announce itself and its count.
TEST(JsonExchange, ExportThenImportIntoAnEmptyConfiguration) {
    TempDir out;
    const fs::path file = out.path() / "travena-export.json";
    InventorySnapshot exported;
    {
        Exchange source(shell_test::fresh_config());
        {
            auto store = source.config->state->store.borrow_mut();
            fill(*store);
            ASSERT_TRUE(store::save_store(*store));
        }
        source.export_to(file);
        EXPECT_EQ(source.messages, std::vector<std::string>{"Export erfolgreich gespeichert"});
        EXPECT_EQ(source.inventory_events, 0);
        exported = source.inventory();
    }
    Exchange target(shell_test::fresh_config());
    target.import_from(file);
    EXPECT_EQ(target.messages, std::vector<std::string>{"3 Relais erfolgreich importiert"});
    EXPECT_EQ(target.inventory_events, 1);
    const auto imported = target.inventory();
    EXPECT_EQ(imported.folders, exported.folders);
    EXPECT_EQ(imported.connections, exported.connections);
    EXPECT_EQ(imported.users, exported.users);
    EXPECT_EQ(imported.folder_configs, exported.folder_configs);
    // The settings of an export are never taken over.
    EXPECT_TRUE(target.config->state->store.borrow()->settings.startup_password.empty());
    // And it is on disk: a fresh load finds the same relays.
    auto reloaded = store::load_store(config_paths_in(target.config->config_dir()));
    EXPECT_EQ(reloaded.store.connections, exported.connections);
}

// Catches an export that others can read (it holds plaintext passwords), that
// keeps part of a longer older file, that truncates an older export when
// the write fails, or whose failure names another file than the chosen one.
TEST(JsonExchange, ExportReplacesPrivatelyAndFailsWithoutHarm) {
    TempDir out;
    Exchange ex(shell_test::fresh_config());
    {
        auto store = ex.config->state->store.borrow_mut();
        fill(*store);
    }
    const fs::path file = out.path() / "alt.json";
    const std::string older(200000, 'x');
    write(file, older);
    ::chmod(file.c_str(), 0644);
    ex.export_to(file);
    EXPECT_EQ(ex.messages, std::vector<std::string>{"Export erfolgreich gespeichert"});
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string written = read(file);
    EXPECT_EQ(written.find('x' + std::string(10, 'x')), std::string::npos) << "rest of the older file kept";
    EXPECT_NE(written.find("klartext"), std::string::npos);

    // As root permission bits do not stop a write; a file size limit does.
    ex.messages.clear();
    write(file, older);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ex.export_to(file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    // The message names the file the user chose, not the temporary file.
    EXPECT_EQ(ex.messages, std::vector<std::string>{"Fehler beim Schreiben: File too large (os error 27) at path \"" +
                                                    file.string() + "\""});
    EXPECT_EQ(read(file), older);

    // A directory where the file should go.
    ex.messages.clear();
    fs::create_directory(out.path() / "ordner.json");
    ex.export_to(out.path() / "ordner.json");
    EXPECT_EQ(ex.messages, std::vector<std::string>{"Fehler beim Schreiben: Is a directory (os error 21) at path \"" +
                                                    (out.path() / "ordner.json").string() + "\""});
    EXPECT_TRUE(fs::is_directory(out.path() / "ordner.json"));
    // No temporary file is left behind by the failed writes.
    for (const auto& entry : fs::directory_iterator(out.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".travena-")) << entry.path();
}

// Catches a damaged or refused import file that changes the inventory, writes
// connections.json or emits, a wrong error text, and a FIFO or an oversized
// file that is read (a FIFO would hang the window).
TEST(JsonExchange, DamagedOrUnreadableImportChangesNothing) {
    TempDir in;
    const fs::path fifo = in.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = in.path() / "huge.json";
    std::ofstream(huge).close();
    fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);  // sparse: nothing is written
    fs::create_directory(in.path() / "dir.json");

    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: the path as prepared above
        std::string prefix;
    } const cases[] = {
        {"kaputt.json", "{\"connections\": [", "Fehler beim Import: Speichern fehlgeschlagen: Ungültiges JSON: "},
        {"text.json", "kein JSON", "Fehler beim Import: Speichern fehlgeschlagen: Ungültiges JSON: "},
        {"liste.json", "[1, 2]", "Fehler beim Import: Speichern fehlgeschlagen: JSON ist kein Objekt"},
        {"tief.json", std::string(100000, '[') + std::string(100000, ']'),
         "Fehler beim Import: Speichern fehlgeschlagen: Ungültiges JSON: "},
        {"fifo.json", std::nullopt, "Datei konnte nicht gelesen werden: keine reguläre Datei"},
        {"dir.json", std::nullopt, "Datei konnte nicht gelesen werden: keine reguläre Datei"},
        {"huge.json", std::nullopt, "Datei konnte nicht gelesen werden: Datei größer als 64 MiB"},
        {"fehlt.json", std::nullopt, "Datei konnte nicht gelesen werden: No such file or directory"},
    };
    Exchange ex(shell_test::fresh_config());
    {
        auto store = ex.config->state->store.borrow_mut();
        fill(*store);
        ASSERT_TRUE(store::save_store(*store));
    }
    const auto before = ex.inventory();
    const auto written = shell_test::inode_of(ex.config->config_dir() / "connections.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ex.messages.clear();
        if (c.content) write(in.path() / c.name, *c.content);
        ex.import_from(in.path() / c.name);
        ASSERT_EQ(ex.messages.size(), 1u);
        EXPECT_TRUE(ex.messages[0].starts_with(c.prefix)) << ex.messages[0];
        EXPECT_EQ(ex.inventory_events, 0);
        const auto after = ex.inventory();
        EXPECT_EQ(after.folders, before.folders);
        EXPECT_EQ(after.connections, before.connections);
        EXPECT_EQ(after.users, before.users);
        EXPECT_EQ(after.folder_configs, before.folder_configs);
        EXPECT_EQ(shell_test::inode_of(ex.config->config_dir() / "connections.json"), written);
    }
}

// Catches a message or a change after a cancelled dialog, a file without a
// local path, or a preferences window closed before the dialog finished.
TEST(JsonExchange, NothingHappensWithoutAFileOrAReporter) {
    TempDir dir;
    const fs::path good = dir.path() / "gut.json";
    write(good, R"({"connections": [{"id": "44444444", "name": "neu", "group": "Neu", "host": "10.0.0.4"}]})");
    Exchange ex(shell_test::fresh_config());
    const auto before = ex.inventory();
    const compat::FileDialogResult cancelled = std::unexpected(compat::FileDialogError{});
    const compat::FileDialogResult failed = std::unexpected(compat::FileDialogError{false, "kaputt"});
    const compat::FileDialogResult remote =
        gobj::Ref<GFile>::adopt(g_file_new_for_uri("https://example.invalid/gut.json"));
    for (const auto* result : {&cancelled, &failed, &remote}) {
        prefs::folders::finish_export(*result, gobj::WeakRef<GtkWidget>(ex.button), ex.config->state);
        prefs::folders::finish_import(*result, gobj::WeakRef<GtkWidget>(ex.button), ex.config->state);
    }
    const gobj::WeakRef<GtkWidget> gone;
    prefs::folders::finish_export(Exchange::file(dir.path() / "aus.json"), gone, ex.config->state);
    prefs::folders::finish_import(Exchange::file(good), gone, ex.config->state);
    EXPECT_TRUE(ex.messages.empty());
    EXPECT_EQ(ex.inventory_events, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "aus.json"));
    EXPECT_EQ(ex.inventory().connections, before.connections);
}

// Catches a file dialog that offers another name, title or filter than the
// JSON one, and a cancel that reports anything.
TEST(JsonExchange, DialogsOfferJsonFiles) {
    Exchange ex(shell_test::fresh_config());
    struct Case {
        void (*choose)(GtkButton*, const app::StatePtr&);
        const char* title;
        const char* name;  // the file name offered, save only
    } const cases[] = {{&prefs::folders::choose_export_file, "JSON-Inventar exportieren", "travena-export.json"},
                       {&prefs::folders::choose_import_file, "JSON-Inventar importieren", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        c.choose(GTK_BUTTON(ex.button), ex.config->state);
        GtkWindow* chooser = nullptr;
        ASSERT_TRUE(run_until([&] {
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !chooser; ++i) {
                auto w = gobj::Ref<GObject>::take_full(static_cast<GObject*>(g_list_model_get_item(toplevels, i)));
                if (GTK_IS_FILE_CHOOSER_DIALOG(w.get()) && gtk_widget_get_mapped(GTK_WIDGET(w.get())))
                    chooser = GTK_WINDOW(w.get());
            }
            return chooser != nullptr;
        }));
        EXPECT_STREQ(gtk_window_get_title(chooser), c.title);
        EXPECT_EQ(gtk_window_get_transient_for(chooser), ex.host.window);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(gtk_file_filter_get_name(filter), "JSON-Dateien (*.json)");
        auto filters = gobj::Ref<GListModel>::take_full(gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(chooser)));
        EXPECT_EQ(g_list_model_get_n_items(filters.get()), 1u);
        if (c.name) {
            gobj::CharPtr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser)));
            EXPECT_STREQ(name.get(), c.name);
        }
        shell_test::FinalizeWatch gone(chooser);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_TRUE(run_until([&] { return gone.finalized(); }));
    }
    EXPECT_TRUE(ex.messages.empty());
    EXPECT_EQ(ex.inventory_events, 0);
}
